// Entry points that code from a fuller operating environment expects, for services that a user process does
// not have. They are weak: an image that brings the real service gets that instead.

#include <kandrel/status.h>
#include <kandrel/vtcm.h>

#include <cstdarg>

#include "platform/std/format.h"
#include "port/vuro.h"

extern "C" {

[[gnu::weak]] void* ZEB_request_VTCM(uint32_t /*size*/, uint32_t /*single_page*/) { return nullptr; }

[[gnu::weak]] void* ZEB_request_async_VTCM(uint32_t size, uint32_t single_page, uint32_t /*timeout_us*/) {
  return ZEB_request_VTCM(size, single_page);
}

[[gnu::weak]] int ZEB_release_VTCM(void* /*block*/) { return OBU_EREFUSED; }
[[gnu::weak]] int resmgr_teq_lock_timeout(uint64_t timeout_us) { return vuro_teq_try_lock(timeout_us); }
[[gnu::weak]] int resmgr_teq_config_update() { return OBU_EREFUSED; }

// A user thread never runs in interrupt context, and has no interrupts to lock out.
[[gnu::weak]] int os_is_in_irq_mode() { return 0; }
[[gnu::weak]] int ulm_int_lock() { return 0; }
[[gnu::weak]] int ulm_int_free() { return 0; }

[[gnu::weak]] int pl_get_tz_secure_channel() { return 0; }
[[gnu::weak]] int ZOX_SVFS_Sys_Init() { return 0; }
[[gnu::weak]] int KEBSYS_EventCtrlEx() { return 0; }

[[gnu::weak]] void vuro_isr_cb_checkin() {}
[[gnu::weak]] void timer_client_init() {}
[[gnu::weak]] void err_Fatal3() {}
[[gnu::weak]] void err_Fatal_internal3() {}
[[gnu::weak]] void msg_v2_send() {}

[[gnu::weak]] int __wrap_vsnprintf(char* buffer, int size, const char* format, va_list args) {
  return kandrel::std_vsnprintf(buffer, size, format, args);
}

[[gnu::weak]] int __wrap_printf(const char* format, ...) {
  constexpr size_t kTextSize = 256;
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  kandrel::std_vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return vuro_printf("%s", text);
}

}  // extern "C"
