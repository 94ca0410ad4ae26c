/* Questions about the process that hosts the caller. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The types of protection domain that a shell runs in. */
enum {
  ZEB_PD_SIGNED = 3,
  ZEB_PD_UNSIGNED = 4,
  ZEB_PD_SYSTEM_UNSIGNED = 7,
  ZEB_PD_UNKNOWN = 10 /* until the process has read its attributes */
};

/* Stores the type of the protection domain. OBU_EBADARG for NULL. */
int ZEB_get_pd_type(uint8_t* type);

#ifdef __cplusplus
}
#endif
