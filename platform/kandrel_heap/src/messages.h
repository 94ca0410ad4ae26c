// The messages of the heaps' front end: always into the debug ring, and to the application when runtime
// level 18 is on.
#pragma once

#include "platform/base/log.h"

// In the ring each message is followed by a newline beyond its own. The arguments are evaluated twice.
#define LOG_HEAP(format, ...)                                                          \
  (::kandrel::ring_append("mem_v2", __LINE__, format "\n" __VA_OPT__(, ) __VA_ARGS__), \
   ZEB_debug_runtime(int{ZEB_LOG_RUNTIME_HIGH} | ZEB_LOG_TO_APPS, "mem_v2", __LINE__,  \
                     format __VA_OPT__(, ) __VA_ARGS__))
