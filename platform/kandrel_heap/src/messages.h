// The messages of the heaps' front end: always into the debug ring, and to the application when runtime
// level 18 is on.
#pragma once

#include "platform/base/log.h"

#define LOG_HEAP(...) \
  ::kandrel::ring_and_log(int{ZEB_LOG_RUNTIME_HIGH} | ZEB_LOG_TO_APPS, "mem_v2", __LINE__, __VA_ARGS__)
