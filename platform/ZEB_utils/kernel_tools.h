// Two small platform libraries that show the process to the kernel's tools.
#pragma once

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

// While started, copies every line of the diagnostic hook slot into the kernel's log, on the logging thread.
// A line that the platform driver refuses is lost.
platform_lib_desc* _pl_ZEB_diag();

// Keeps the name that ZEB_set_process_name (<kandrel/system.h>) has sent.
platform_lib_desc* _pl_zeb_uproc();

// Sends the kept name again; succeeds when there is none.
Status zeb_uproc_resend_name();

}  // namespace kandrel
