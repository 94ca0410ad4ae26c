#include "port/exports.h"

// The static linker defines it. The shell is linked at a fixed address, below every library of the host's.
extern "C" const char __executable_start[];

namespace kandrel::port {

uintptr_t image_base() { return reinterpret_cast<uintptr_t>(__executable_start); }

}  // namespace kandrel::port
