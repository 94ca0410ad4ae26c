#include "platform/rtld/skel_name.h"

#include "platform/std/strings.h"

namespace kandrel {

// TODO: kandrel_get_skel_name searches the loader's objects once there are any besides the shell.
bool kandrel_get_skel_name(uintptr_t /*address*/, char* path, int size) {
  std_strlcpy(path, kShellObjectName, size);
  return true;
}

}  // namespace kandrel
