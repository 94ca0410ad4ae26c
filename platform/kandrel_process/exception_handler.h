// The exception handler, the platform library "kandrel_exception": one thread that waits for the first fault
// of any other, hands a crash report to the platform driver and ends the process.
//
// It allocates nothing, since the heaps may be the cause of the fault, and it is never stopped.
#pragma once

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_kandrel_exception();

}  // namespace kandrel
