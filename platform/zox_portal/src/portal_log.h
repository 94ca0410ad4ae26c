// How the portal reports its failures.
#pragma once

#include "platform/base/log.h"

// A failure goes into the debug ring, and to the application at runtime levels 18 and 19. It must stay out of
// the diagnostic log, whose lines are driver calls themselves.
#define LOG_PORTAL_FAILURE(...)                                             \
  do {                                                                      \
    LOG_RING_AND_APPS(__VA_ARGS__);                                         \
    LOG_RUNTIME(int{ZEB_LOG_RUNTIME_ERROR} | ZEB_LOG_TO_APPS, __VA_ARGS__); \
  } while (false)
