// Packet queues, the platform library "kandrel_dspqueue". The application sets them up through the built-in
// module dspqueue_rpc, and hosted code uses them through <kandrel/dspqueue.h>.
#pragma once

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_kandrel_dspqueue();

}  // namespace kandrel
