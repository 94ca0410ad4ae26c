// What the process tells the kernel about itself through the platform driver: call-trace notices, log lines,
// debug packets and its state log. Any thread may call; there is no state and no lock.
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "port/drivers/platform.h"

namespace kandrel {

// The notification callbacks of the module table.
Status rpctrace_notify_mod_open(const char* file_name, int32_t name_capacity, void* library,
                                uint32_t load_address, uint32_t load_size);
Status rpctrace_notify_mod_close(void* library);
Status rpctrace_notify_method_start(uint32_t handle, uint32_t method);
Status rpctrace_notify_method_end(uint32_t handle, uint32_t method);

// The load and unload hooks of the runtime linker.
Status rpctrace_notify_rtld_open(const char* path, int32_t path_length, void* library, uint32_t load_address,
                                 uint32_t load_size);
Status rpctrace_notify_rtld_close(void* library);

// Answers 0 when it is.
Status is_adaptive_qos_supported();

// One line for the kernel's diagnostic log. When the client cannot start, answers that start's own result.
Status ZEB_diag(int level, const char* file, int line, const char* text, uint32_t process_id,
                uint32_t thread_id);

Status platform_zox_send_debug_log(uint32_t kind, const void* packet, uint32_t length);

inline Status send_debug_log(uint32_t kind, const void* packet, uint32_t length) {
  return platform_zox_send_debug_log(kind, packet, length);
}

// OBU_ENODRIVER without a driver.
Status platform_send_process_state_logbuf(const port::process_state_log* log);

}  // namespace kandrel
