// The platform library "remotectl": the interfaces `remotectl` and `remotectl1`, through which the
// application opens and closes modules and sets the defaults of its dispatcher threads.
#pragma once

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_remotectl();

}  // namespace kandrel
