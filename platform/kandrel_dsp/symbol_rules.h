// The names that mean something else for a hosted library than for the shell. Each rule answers 0 when it
// applies to the name, and kNoSymbolRule otherwise. Any thread may ask.
#pragma once

#include "platform/base/status.h"

namespace kandrel {

inline constexpr Status kNoSymbolRule = OBU_CODE(0x80000416);

// Sends a library's allocations to the user heap, and its sleeps and driver calls the shell's way, whatever
// the lookup has `found`.
Status sym_override(const char* path, const char* name, void* found, void** replacement);

// A library may not map memory, or change its protection, through the C library.
Status sym_blacklists(const char* name);

}  // namespace kandrel
