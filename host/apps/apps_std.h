// "apps_std": the files under `file_root`, and the variables of `environment`, for code in the shell. The
// application's own environment stays out of its reach.
//
// A name is looked for in each folder of its search path, and then in the root. One that is found nowhere is
// created in the first folder that exists.
#pragma once

#include "host/apps/memory.h"
#include "host/apps/service.h"
#include "host/link/settings.h"

namespace kandrel::apps {

// Throws an Error when the root is named but is no folder. `pool` and `memory` must outlast every call.
Service make_apps_std(const LaunchSettings& settings, PagePool& pool, Memory& memory);

}  // namespace kandrel::apps
