#include "platform/kandrel_process/default_listener.h"

#include <kandrel/skeleton_table.h>
#include <kandrel/system.h>

#include <atomic>

#include "port/vuro.h"

namespace kandrel {
namespace {

// 1 from the first announcement on. It is no part of the process object, so a waiter cannot outlive it.
constinit std::atomic<uint32_t> default_listener_futex = 0;

Status olmi_default_listener_register() {
  default_listener_futex.exchange(1);
  vuro_futex_wake(&default_listener_futex, VURO_FUTEX_WAKE_ALL);
  return OBU_SUCCESS;
}

constexpr skel::Method kMethods[] = {
    skel::open_without_handle,
    skel::close_without_handle,
    skel::method<olmi_default_listener_register>,
};

}  // namespace

int32_t olmi_default_listener_skel_invoke(uint32_t sc, remote_arg* pra) {
  return skel::dispatch(skel::without_open_and_close(kMethods), 0, sc, pra);
}

int32_t olmi_default_listener1_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kMethods, h, sc, pra);
}

Status kandrel_uprocess_group_wait() {
  while (default_listener_futex == 0) {
    const int result = vuro_futex_wait_cancellable(&default_listener_futex, 0);
    if (result == VURO_OK) continue;
    return FAIL_LOGGED(OBU_EWAITBROKEN, "Error 0x%x(VuRO error: 0x%x): %s failed", result, __func__);
  }
  return OBU_SUCCESS;
}

Status kandrel_register_process_state_cb() {
  constexpr Status kNotInThisDomain = 2;
  LOG_ERROR("Error: %s cannot be called in dynamic PDs", __func__);
  return kNotInThisDomain;
}

extern "C" int ZEB_rfs_wait() { return kandrel_uprocess_group_wait(); }

}  // namespace kandrel
