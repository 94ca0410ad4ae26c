// Vuro's allocation calls. Vuro has no heap of its own in this process: the shell defines these,
// and serves them from its stack-pool heap.
#pragma once

#include <vuro/types.h>

VURO_API void* vuro_malloc(size_t size);
VURO_API void* vuro_calloc(size_t count, size_t size);
VURO_API void* vuro_realloc(void* block, size_t size);
VURO_API void* vuro_memalign(size_t alignment, size_t size);
VURO_API void vuro_free(void* block);
