// Lazy binding: the way from a library's PLT to the runtime linker and on to the function that was called.
#pragma once

#include <cstdint>

// Where the first stub of a PLT jumps. It asks `_rtld_bind` for the function, and enters that with the
// arguments and the return address of the interrupted call.
extern "C" void _rtld_bind_start();

// Supplied by the shell: resolves the PLT relocation with this index, or raises an exception.
extern "C" uintptr_t _rtld_bind(const void* library, uint32_t index);
