// The panic list: result codes on which the application wants a crash, and so a dump, instead of an error.
// `crash_on_err_code` (platform/base/status.h) consults it. Any thread may call; there is no lock.
#pragma once

#include <cstdint>

#include "platform/base/status.h"

namespace kandrel {

inline constexpr int kMaxPanicCodes = 32;

// Replaces the list with 1 to 32 codes; OBU_EBADARG for any other count. `handle` is not used.
Status olmi_current_process1_panic_err_codes(uint64_t handle, const uint32_t* codes, int count);

}  // namespace kandrel
