/* The older VTCM calls. This process hands out no VTCM through them; it is a compute resource. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Both answer NULL. */
void* ZEB_request_VTCM(uint32_t size, uint32_t single_page);
void* ZEB_request_async_VTCM(uint32_t size, uint32_t single_page, uint32_t timeout_us);

/* Answers OBU_EREFUSED. */
int ZEB_release_VTCM(void* block);

#ifdef __cplusplus
}
#endif
