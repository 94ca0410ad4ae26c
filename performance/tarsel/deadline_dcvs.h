// Deadline-driven DCVS. A library registers a deadline on a power context and reports its activities; when
// they keep missing it, or keep ending well before it, the system monitor is asked for more or less clock.
//
// The power votes call here, on any thread, with the internal context as the key. The lock of the client list
// is taken after the vote state's, and is held while a decision goes to the driver.
#pragma once

#include <kandrel/power.h>

#include <cstdint>

#include "platform/base/status.h"

namespace kandrel {

// Answers 1 for a null argument or an unknown kind of request.
Status tarsel_deadline_driven_dcvs_request(void* key, void* user_context, const power_deadline* request);

// Forgets the client, if there is one. Answers 1 for a null key.
Status tarsel_deadline_driven_dcvs_context_destroy(void* key);

// How an activity of `ticks` stands to a deadline, of which less than `down_percent` counts as under-used.
bool misses_deadline(uint64_t ticks, uint32_t deadline_ms);
bool under_uses_deadline(uint64_t ticks, uint32_t deadline_ms, uint32_t down_percent);

}  // namespace kandrel
