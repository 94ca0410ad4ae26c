// Vuro cache maintenance. Each call answers VURO_OK or a Vuro error.
#pragma once

#include <vuro/types.h>

enum { VURO_CACHE_LINE_SIZE = 64 };

typedef enum vuro_cache_op {
  VURO_CACHE_CLEAN = 0,                 // write dirty lines back
  VURO_CACHE_INVALIDATE = 1,            // discard lines
  VURO_CACHE_CLEAN_INVALIDATE = 2,      // both
  VURO_CACHE_CLEAN_INVALIDATE_ALL = 4,  // both, on the whole cache; the range is ignored
} vuro_cache_op_t;

typedef enum vuro_cache_type {
  VURO_CACHE_INSTRUCTION = 0,
  VURO_CACHE_DATA = 1,
} vuro_cache_type_t;

// Works on every line that a virtual range touches.
VURO_API int vuro_mem_cache_clean(uintptr_t address, size_t size, vuro_cache_op_t op, vuro_cache_type_t type);

// Works on the data-cache lines of one stream id; a `physical_address` of 0 means all of them.
VURO_API int vuro_mem_cache_phys_clean2(uint64_t physical_address, uint32_t stream_id, vuro_cache_op_t op);

// Pins the L2 lines of a range so that they are never evicted, and lets them go again.
VURO_API int vuro_mem_l2cache_line_lock(uintptr_t address, size_t size);
VURO_API int vuro_mem_l2cache_line_unlock(uintptr_t address, size_t size);
