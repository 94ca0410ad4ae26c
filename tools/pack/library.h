// Turns a shared library, as the linker wrote it for 32-bit x86, into an image that the shell's loader can
// link.
#pragma once

#include <optional>

#include "tools/pack/image.h"

namespace kandrel::pack {

struct LibraryOptions {
  uint8_t architecture = 0;            // a DSP refuses a library whose byte is above its own
  std::optional<std::string> version;  // see notes.h for these four
  std::vector<std::string> flags;
  std::optional<unsigned> island;
  std::vector<uint32_t> island_descriptors;
};

// Keeps the loadable, dynamic and thread-local segments, gives the relocations the DSP's numbers, adapts the
// PLT to the loader's resolver and adds the notes.
Image pack_library(ByteView linked, const LibraryOptions& options);

}  // namespace kandrel::pack
