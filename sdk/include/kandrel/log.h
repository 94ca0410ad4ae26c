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

/* As ZEB_debug_v2, for a finished message. */
void ZEB_debug(const char* message, int level, const char* file, int line);

/* Switches runtime level n on where bit n of `mask` is set, and replaces the filters.
 *
 * While there are filters, a runtime line must match one. A filter with a "." is the beginning of a source
 * file's name, and any other the beginning of a component's: of the directory after "/platform/" in the path,
 * or else of its first directory. The first 100 filters count, each with its first 1023 characters.
 *
 * With a NULL list or a count of 0 the filters stay as they are, and so they do on OBU_EBADARG (a NULL
 * filter) and OBU_ENOMEM. The mask is stored in every case. */
int ZEB_setRuntimeLoggingParams(uint32_t mask, const char* const* filters, uint32_t count);

/* Passes a request, cut to 16 bits, to the process-trace service of the RTOS. */
int ZEB_debug_ptrace(uint32_t request, uint32_t process, void* address, void* data);

#ifdef __cplusplus
}
#endif
