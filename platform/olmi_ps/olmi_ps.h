// The platform library "olmi_ps": the static module of that name, through which the application lists the
// processes of this DSP. It runs on dispatcher threads, and its mutex is taken before the heaps' locks.
#pragma once

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_olmi_ps();

}  // namespace kandrel
