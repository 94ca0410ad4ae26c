/* The user heap, from which a library's malloc is served: its figures, and how it grows and shrinks.
 * docs/heap.md describes the leak dumps and the detection of a use after free. */
#pragma once

#include <kandrel/mem_request.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __attribute__((aligned(8))) {
  uint64_t free_bytes;
  uint64_t used_bytes;
  uint64_t sections_left; /* that growth may still add */
  uint64_t sections_added;
  uint64_t grow_size;
} ZEB_mem_stats;

enum { ZEB_MEM_INFO_STATS = 1, ZEB_MEM_INFO_PEAK = 2 };

typedef struct __attribute__((aligned(8))) {
  uint8_t type;
  uint8_t reserved[7];
  union {
    ZEB_mem_stats stats;
    uint32_t peak_used_bytes;
  };
} ZEB_mem_heap_info;

/* Walks the whole heap. OBU_EBADARG for NULL. */
int ZEB_mem_get_stats(ZEB_mem_stats* stats);

/* Fills what `info->type` asks for. OBU_EBADARG for NULL, OBU_ENOTOFFERED for another type. */
int ZEB_mem_get_heap_info(ZEB_mem_heap_info* info);

/* OBU_EBADARG for NULL, OBU_EREFUSED for an unknown type. A dump that is not written answers 1, or 2 for want
 * of memory. Recycle thresholds go up to 32 MB, and setting them puts the growth size back to 512 KB. */
int ZEB_mem_request(ZEB_mem_request_record* request);

/* Raises the size of a growth to `smallest`, then cuts it to `largest`. Both recycle thresholds become 0. */
int ZEB_mem_set_grow_size(uint64_t smallest, uint64_t largest);

/* Emptied sections are given back only while the largest free block is above `release`. With a 0 for either
 * value nothing changes. Always answers 0. */
int ZEB_mem_set_heap_thresholds(uint32_t low_memory, uint32_t release);

/* The object cache keeps freed blocks of up to `largest_block` bytes (at most 1024, with their 16-byte
 * header) for quick reuse, up to `total` bytes (at most 100 MB). Answers 1 for larger limits, or when it is
 * on already. */
int ZEB_mem_heap_objcache_create(uint32_t total, uint32_t largest_block);

/* Answers 1 when the cache is off. */
int ZEB_mem_heap_objcache_delete(void);

#ifdef __cplusplus
}
#endif
