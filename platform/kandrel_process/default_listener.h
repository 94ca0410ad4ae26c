// The interfaces through which the application announces that its listener runs, and the wait for that.
#pragma once

#include <kandrel/remote.h>

#include "platform/base/status.h"

namespace kandrel {

inline constexpr char kDefaultListener1Uri[] =
    "file:///libolmi_default_listener1_skel.so?olmi_default_listener1_skel_handle_invoke&_modver=1.0";

int32_t olmi_default_listener_skel_invoke(uint32_t sc, remote_arg* pra);
int32_t olmi_default_listener1_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra);

// Sleeps until the first announcement. OBU_EWAITBROKEN when the wait is cancelled.
Status kandrel_uprocess_group_wait();

// A user process cannot have such a callback: logs that, and answers 2.
Status kandrel_register_process_state_cb();

}  // namespace kandrel
