/* Driver calls. A device is opened by name and then invoked with a method number and up to nine words. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ZOX_OPEN on the generic handle takes the address of a name and answers a handle, or a negative number. */
enum { ZOX_GENERIC_HANDLE = 4 };
enum { ZOX_OPEN = 2, ZOX_CLOSE = 3, ZOX_WRITE = 5, ZOX_FIRST_DRIVER_METHOD = 0x100 };

/* The first word of a call of `words` words: how many bytes of it the DSP passes on the stack. */
#define ZOX_STACKED_BYTES(words) ((words) <= 6 ? 0u : ((words)-5u) / 2u * 8u)

/* Each takes as many words as its name says and answers the result of the driver. The loader binds these
 * names to the portal of the shell. */
int32_t vuro_zox_kiv3(uint32_t stacked, int32_t handle, uint32_t method);
int32_t vuro_zox_kiv4(uint32_t stacked, int32_t handle, uint32_t method, uint32_t a);
int32_t vuro_zox_kiv5(uint32_t stacked, int32_t handle, uint32_t method, uint32_t a, uint32_t b);
int32_t vuro_zox_kiv6(uint32_t stacked, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c);
int32_t vuro_zox_kiv7(uint32_t stacked, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                      uint32_t d);
int32_t vuro_zox_kiv8(uint32_t stacked, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                      uint32_t d, uint32_t e);
int32_t vuro_zox_kiv9(uint32_t stacked, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                      uint32_t d, uint32_t e, uint32_t f);
int32_t vuro_zox_kiv10(uint32_t stacked, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                       uint32_t d, uint32_t e, uint32_t f, uint32_t g);
int32_t vuro_zox_kiv11(uint32_t stacked, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                       uint32_t d, uint32_t e, uint32_t f, uint32_t g, uint32_t h);
int32_t vuro_zox_kiv12(uint32_t stacked, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                       uint32_t d, uint32_t e, uint32_t f, uint32_t g, uint32_t h, uint32_t i);

int32_t vuro_zox_close(int32_t handle);

#ifdef __cplusplus
}
#endif
