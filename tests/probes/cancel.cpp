// The probe "cancel". Its one method takes a thread id, and cancels that thread's wait as the system might.

#include <kandrel/skeleton_table.h>

#include "host/vuro/thread_control.h"

namespace kandrel::test {
namespace {

int32_t cancel(uint32_t thread) { return host::cancel_wait(thread) ? OBU_SUCCESS : OBU_ENOTHREAD; }

}  // namespace

SKEL_VERSION(cancel_skel_invoke);

extern "C" int32_t cancel_skel_invoke(uint32_t sc, remote_arg* pra) {
  return skel::method<cancel, skel::In<uint32_t>>(0, sc, pra);
}

}  // namespace kandrel::test
