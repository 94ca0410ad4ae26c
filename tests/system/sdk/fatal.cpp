// A module each of whose methods ends in the runtime's last resort.
#include <kandrel/skeleton.h>

#include <cassert>
#include <new>
#include <vector>

SKEL_VERSION(fatal_skel_invoke);

extern "C" int32_t fatal_skel_invoke(uint32_t sc, remote_arg*) {
  const uint32_t method = REMOTE_SC_METHOD(sc);
  assert(method != 0);
  [[maybe_unused]] void* volatile block = operator new(method == 1 ? 0x7f000000 : 1);
  return std::vector<int>(method).at(2);
}
