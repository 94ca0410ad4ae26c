/* Locking memory into the L2 cache, in lines of 128 bytes. It stays locked until it is unlocked. Any thread
 * may call. -1 means that there is no driver; a result that is not listed is the driver's or the RTOS's. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { ZEB_CACHE_LOCK_MAX_SIZE = 768 * 1024 };

/* A locked block of the shell's pool, or NULL. `physical` may be NULL, and gets 0 when that is unknown. */
void* ZEB_cache_lock(uint32_t size, uint64_t* physical);

/* 1 for an address outside the pool. */
int ZEB_cache_unlock(void* block);

/* Locks every line that the caller's own range touches. 1 for a bad size, 3 when the RTOS refuses. */
int ZEB_cache_lock_addr(void* address, uint32_t size);

/* 2 when no locked range starts in the line of `address`. */
int ZEB_cache_unlock_addr(void* address);

/* The largest block that can be had, and all that is locked, in bytes; or -1. */
int ZEB_query_avail_cachelock(void);
int ZEB_query_total_cachelock(void);

#ifdef __cplusplus
}
#endif
