/* The shell's names for the C library's allocation calls. In a hosted library both sets of names reach the
 * user heap, which grows on demand; in the shell itself these reach the stack-pool heap.
 *
 * Blocks are aligned to 16. A size of 0 or above 2 GB answers NULL, and a realloc that answers NULL leaves
 * the block allocated and unchanged. Freeing a block twice or damaging its header crashes the process. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void* __wrap_malloc(size_t size);
void* __wrap_calloc(size_t count, size_t size);
void* __wrap_realloc(void* block, size_t size);
/* `alignment` is a power of two. */
void* __wrap_memalign(size_t alignment, size_t size);
void __wrap_free(void* block);

/* A block of the shell's own heap, or OBU_ENOMEM and NULL. `context` is not used. */
int ZEB_cx_malloc(void* context, uint32_t size, void** block);
int ZEB_cx_free(void* context, void* block);

#ifdef __cplusplus
}
#endif
