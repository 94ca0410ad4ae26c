// The platform library "rpcversion": the static module `rpcversion1`, which tells the application the shell's
// version, the chip's serial number and the OEM id.
#pragma once

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_rpcversion();

extern const char* const platform_version;

}  // namespace kandrel
