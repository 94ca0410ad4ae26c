// What tests can see of, and do to, the stand-ins for the VTCM manager and the performance counters.
#pragma once

#include "port/drivers/vtcm_manager.h"

namespace kandrel::host {

// No context, and no request in a queue.
bool vtcm_manager_is_empty();

// Sends the process a command that the manager has no reason to send.
void send_vtcm_command(const port::vtcm_callback_message& message);

// Raises the counters that watch this event. Nothing else does.
void count_pmu_event(uint16_t event, uint32_t times);

}  // namespace kandrel::host
