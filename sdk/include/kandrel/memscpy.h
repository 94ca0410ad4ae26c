/* Copies that are told the size of both buffers and never pass the end of either. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the smaller of the two sizes and returns that count. The buffers must not overlap. */
size_t memscpy(void* dst, size_t dst_size, const void* src, size_t src_size);

/* As memscpy, for buffers that may overlap. */
size_t memsmove(void* dst, size_t dst_size, const void* src, size_t src_size);

#ifdef __cplusplus
}
#endif
