// Entries that have nothing to do in a user process. The exported ones are in <kandrel/retired.h>.
#pragma once

#include "platform/base/status.h"

namespace kandrel {

inline Status TEQ_power_request() { return OBU_ENOTOFFERED; }
inline Status TEQ_power_release() { return OBU_ENOTOFFERED; }

inline bool is_default_process_up() { return false; }

// A user process has no dynamic process group to find, or to let go of.
inline void* bix_pida_find_dynamic_pgrp() { return nullptr; }
inline void bix_unblock_dynamic_pgrp_exit() {}

}  // namespace kandrel
