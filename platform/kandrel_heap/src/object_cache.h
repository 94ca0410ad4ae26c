// The object cache: small freed blocks parked, still marked used, in one list for each size, so that
// the next request of that size needs no search, split or merge. The caller holds the heap's lock.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"
#include "platform/kandrel_heap/src/blocks.h"

namespace kandrel::heap {

inline bool objcache_accepts(const mem_heap_type& heap, const Block& block) {
  return block.forw_offset <= heap.objcache_block_limit &&
         heap.objcache_held_bytes < heap.objcache_total_limit && !heap.objcache_bypass;
}

inline bool objcache_may_hold(const mem_heap_type& heap, uint32_t block_size) {
  return heap.objcache_total_limit != 0 && block_size <= heap.objcache_block_limit &&
         heap.objcache_held_bytes != 0;
}

// Parks a block that the cache accepts. The links take the place of its owner.
void memheap_addNodeToObjCacheBin(mem_heap_type& heap, Block& block);

// The newest parked block of exactly that size, now an ordinary used block without an owner; or null. A
// parked block keeps a used block's guard, and one that no longer holds is a heap assertion.
Block* findNRemoveFreeBlockInObjCacheBINs(mem_heap_type& heap, uint32_t block_size);

}  // namespace kandrel::heap
