// Which loaded object an address lies in: how the power votes learn who is calling.
#pragma once

#include <cstdint>

namespace kandrel {

// The path of the shell's own image among the loaded objects.
inline constexpr char kShellObjectName[] = "_rtld_anonymous";

// Copies the object's path, cut to `size` with its terminator. Writes nothing when there is no such object.
bool kandrel_get_skel_name(uintptr_t address, char* path, int size);

}  // namespace kandrel
