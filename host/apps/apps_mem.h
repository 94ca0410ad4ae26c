// "apps_mem", the service through which the shell gets memory of the application: for its heaps and its
// loader, for log buffers, and for hosted code.
#pragma once

#include "host/apps/memory.h"
#include "host/apps/service.h"

namespace kandrel::apps {

// Whatever the shell has not given back is freed with the service, which must not be called once `memory` is
// gone.
Service make_apps_mem(Memory& memory);

}  // namespace kandrel::apps
