// The exported power calls with their requester spelled out, so that the shell can make them for itself
// wherever it is called from.
#pragma once

#include <kandrel/power.h>

#include "platform/base/status.h"
#include "platform/exports/src/requester.h"

namespace kandrel {

// ZEB_power_set and ZEB_power_destroy_client.
Status power_set_for(const Requester& requester, void* context, const power_request_record* request);
Status power_destroy_for(const Requester& requester, void* context);

// Logs the request while the debug logging mode is on.
void trace_power_request(const power_request_record& request, void* context, const SkelName& name,
                         void* internal_context);

}  // namespace kandrel
