// The manager's commands, as the callback thread serves them.
#pragma once

#include "performance/tarsel/src/compute_context.h"

namespace kandrel {

using CallbackMessage = port::vtcm_callback_message;

// Calls the context's release callback, without its mutex.
void request_release(ComputeContext& context, const CallbackMessage& message);

// Waits for the end of the critical section, and keeps it closed until the restore.
void preempt(ComputeContext& context, const CallbackMessage& message);

// Each copies one region, between VTCM and the backup buffer. The restore ends the preemption.
void back_up(ComputeContext& context, const CallbackMessage& message);
void restore(ComputeContext& context, const CallbackMessage& message);

}  // namespace kandrel
