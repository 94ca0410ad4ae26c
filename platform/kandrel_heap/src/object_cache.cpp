/*
 * Parks used blocks in lists by size and hands them out again, newest first. Parking and taking
 * rely on the caller's hold of the heap's lock and keep `objcache_held_bytes` equal to the sum of
 * the parked sizes, while switching the cache on or off takes the lock itself.
 */
#include "platform/kandrel_heap/src/object_cache.h"

#include <utility>

#include "platform/kandrel_heap/src/bins.h"
#include "platform/kandrel_heap/src/heap_lock.h"

namespace kandrel::heap {
namespace {

// The size must be a nonzero multiple of kMinChunkSize: three chunks give index 2, and a size
// below one chunk would wrap the index.
mem_bin_type& list_for(mem_heap_type& heap, uint32_t block_size) {
  return heap.objcache_bins[block_size / kMinChunkSize - 1];
}

}  // namespace

void memheap_addNodeToObjCacheBin(mem_heap_type& heap, Block& block) {
  require(!block.has(kBlockCached), kHeapIs, "(!((mem_block_header_type*)freeBlock)->obj_flag)", &heap,
          {"freeBlock", &block});
  mem_bin_type& list = list_for(heap, block.forw_offset);
  require_link(heap, list.firstNode, kHeapIs,
               "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(tempFreeBlock->nextPtr), heap_ptr)",
               "tempFreeBlock->nextPtr");
  push_front(list, block);
  // objcache_accepts compares the sum before this block is added, so the last one may exceed the
  // limit: with a limit of 1000 and 990 held, a block of 64 still enters and makes it 1054.
  heap.objcache_held_bytes += block.forw_offset;
  block.set(kBlockCached);
  seal_used(heap, block);
}

Block* findNRemoveFreeBlockInObjCacheBINs(mem_heap_type& heap, uint32_t block_size) {
  mem_bin_type& list = list_for(heap, block_size);
  Block* const block = list.firstNode;
  if (block == nullptr) return nullptr;
  require_list_head(heap, block);
  require_used_guard(heap, *block, kHeapPtrIs);  // before the new guard below hides any damage
  Block* const next = block->links.nextPtr;
  require_link(heap, next, kHeapPtrIs,
               "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(temp->nextPtr), heap_ptr)",
               "(mem_block_header_type*)(temp->nextPtr)");
  if (next != nullptr) next->links.prevPtr = nullptr;
  list.firstNode = --list.count == 0 ? nullptr : next;
  heap.objcache_held_bytes -= block_size;

  // The links lie where the owner goes, so stale ones would read as an owner.
  block->links = {};
  block->clear(kBlockCached);
  seal_used(heap, *block);
  port::unpoison(block->payload(), block->payload_size());
  return block;
}

}  // namespace kandrel::heap

namespace kandrel {
namespace {

bool objcache_is_on(const mem_heap_type& heap) {
  return heap.objcache_total_limit != 0 || heap.objcache_block_limit != 0;
}

}  // namespace

int mem_objcache_create(mem_heap_type* heap, uint32_t total_limit, uint32_t block_limit) {
  const heap::HeapLock lock(*heap);
  if (total_limit > kObjcacheMaxTotal || block_limit > kObjcacheMaxBlock) return kHeapRefused;
  // A smaller block limit set over a running cache would put the larger parked blocks out of reach
  // of the loop in mem_objcache_delete.
  if (objcache_is_on(*heap)) return kHeapRefused;
  heap->objcache_total_limit = total_limit;
  heap->objcache_block_limit = block_limit;
  return kHeapAccepted;
}

int mem_objcache_delete(mem_heap_type* heap) {
  const heap::HeapLock lock(*heap);
  if (!objcache_is_on(*heap)) return kHeapRefused;
  // Has to be zero before the loop: otherwise mem_free could park each block again, and the loop
  // would keep finding it.
  heap->objcache_total_limit = 0;
  const uint32_t block_limit = std::exchange(heap->objcache_block_limit, 0);
  for (uint32_t size = kMinChunkSize; size <= block_limit; size += kMinChunkSize) {
    while (heap::Block* block = heap::findNRemoveFreeBlockInObjCacheBINs(*heap, size)) {
      mem_free(heap, block->payload());
    }
  }
  return kHeapAccepted;
}

}  // namespace kandrel
