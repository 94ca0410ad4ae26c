// The process-group service on const handle 1, through which the application processor maps its buffers into
// the process and removes them again. Any dispatcher thread serves it, the main thread included.
#pragma once

#include <kandrel/remote.h>

#include <cstdint>

#include "platform/base/status.h"

namespace kandrel {

int32_t olmi_process_group_skel_invoke(uint32_t sc, remote_arg* pra);

// Retired. The engine calls it directly for a process-kill message.
constexpr Status olmi_process_group_destroy(int32_t /*pgid*/) { return OBU_EREFUSED; }

}  // namespace kandrel
