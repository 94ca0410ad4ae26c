/* Stopping the process on an error that it cannot survive. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Raises an exception, so that the process ends with a crash report. `description` is not used. */
__attribute__((noreturn)) void err_Fatal_internal0(const void* description);

#ifdef __cplusplus
}
#endif
