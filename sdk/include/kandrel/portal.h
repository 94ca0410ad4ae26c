/* Opening a device through the shell's portal. Invoke the handle with the calls of <vuro/zox.h>. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Answers the handle, or -1 when the device refuses or the process already holds 128. Only the first 127
 * characters of the name count. */
int32_t u2g_client_open(const char* name);

void u2g_client_close(int32_t handle);

#ifdef __cplusplus
}
#endif
