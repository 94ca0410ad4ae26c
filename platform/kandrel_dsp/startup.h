// The life of the process. `shell_main` (port/entry.h) starts the platform libraries, lends the main thread
// to the dispatcher, and stops the libraries again when that returns.
#pragma once

#include "platform/base/mutex.h"
#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

// Brings process-local storage and the dispatcher up.
platform_lib_desc* _pl_kandrel_pyt();

// Guards the list of preloaded libraries. It outlives every platform library.
extern constinit Mutex preload_libs_list_mut;

}  // namespace kandrel
