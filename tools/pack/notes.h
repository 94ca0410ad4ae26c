// The notes through which a library speaks to the loader. Each maker refuses what the loader would refuse or
// silently pass over.
#pragma once

#include "tools/pack/bytes.h"

namespace kandrel::pack {

// Any note at all; `name` is padded with zeros to at least `name_size` bytes.
Bytes make_note(std::string_view name, uint32_t type, ByteView description = {}, size_t name_size = 0);

// `text` is "NAME:VERSION", such as "libfoo_skel.so:1.0.2". The OEM configuration can revoke versions by
// NAME.
Bytes version_note(std::string_view text);

// Open flags that the library adds to those of its caller, by name: "RTLD_NOW".
Bytes flags_note(std::span<const std::string> flags);

// Asks for island memory. Version 2 places the whole library there. Versions 3 and 4 take one descriptor for
// each loadable segment: 1 for ordinary memory, anything else (in version 4: 0 or 11 to 20) for island
// memory.
Bytes island_note(unsigned version, std::span<const uint32_t> descriptors, size_t loadable_segments);

}  // namespace kandrel::pack
