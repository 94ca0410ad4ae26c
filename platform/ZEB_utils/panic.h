// The panic list: result codes on which the application wants a crash, and so a dump, instead of an error.
// `crash_on_err_code` (platform/base/status.h) consults it. Any thread may call; there is no lock.
#pragma once

#include <cstdint>

#include "platform/base/status.h"

namespace kandrel {

inline constexpr int kMaxPanicCodes = 32;

// Replaces the list with 1 to 32 codes; OBU_EBADARG for any other count. `handle` is not used.
Status olmi_current_process1_panic_err_codes(uint64_t handle, const uint32_t* codes, int count);

// Says that the caller logs its last lines before it crashes the process. It may hold any lock, so no log
// hook may make it wait, and a hook's own failure is no reason for a second crash.
void mark_thread_crashing();
bool is_thread_crashing();

}  // namespace kandrel
