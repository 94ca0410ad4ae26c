/* Logging. A line holds at most 255 characters, its prefix included; any thread may log at any time. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Levels of ZEB_debug_v2, which always delivers. */
enum { ZEB_LOG_HIGH = 2, ZEB_LOG_ERROR = 3, ZEB_LOG_FATAL = 4 };

/* Levels of ZEB_debug_runtime, which delivers only what the application has switched on. */
enum {
  ZEB_LOG_RUNTIME_LOW = 16,
  ZEB_LOG_RUNTIME_MEDIUM = 17,
  ZEB_LOG_RUNTIME_HIGH = 18,
  ZEB_LOG_RUNTIME_ERROR = 19
};

/* Added to a level, these send the line only to the application, or only to the diagnostic log. */
enum { ZEB_LOG_TO_APPS = 1 << 28, ZEB_LOG_TO_DIAG = 1 << 29 };

void ZEB_debug_v2(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void ZEB_debug_runtime(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif
