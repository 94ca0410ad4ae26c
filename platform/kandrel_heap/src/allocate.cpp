// Core allocation: a block from the object cache or the bins, cut to size and stamped with its owner.
#include <cstring>

#include "platform/base/log.h"
#include "platform/kandrel_heap/src/bins.h"
#include "platform/kandrel_heap/src/heap_lock.h"
#include "platform/kandrel_heap/src/object_cache.h"
#include "platform/kandrel_heap/src/operations.h"
#include "platform/kandrel_heap/src/registry.h"

namespace kandrel::heap {
namespace {

// The header of an empty heap follows from its counters, so whatever overwrote it does no harm.
void refresh_if_empty(mem_heap_type& heap) {
  if (heap.total_blocks != 1 || heap.used_bytes != 0) return;
  mem_init_block_header(heap.first_block, heap.total_bytes, heap);
  heap.first_block->set(kBlockFirst | kBlockLast);
  seal_free(heap, *heap.first_block);
}

// Runs under the heap's lock, after take_free has refreshed largest_free_block. That figure is a
// size class, so above 32 KB it can lie below the real size: a free block of 40000 bytes counts as
// 39936 and would fall under a threshold of 40000.
void report_low_memory(mem_heap_type& heap) {
  if (heap.low_mem_cb == nullptr || heap.low_mem_cb_called) return;
  if (heap.largest_free_block >= heap.low_mem_threshold) return;
  heap.low_mem_cb(&heap);
  heap.low_mem_cb_called = true;
}

// A hit leaves largest_free_block as it is and skips the low-memory check; take_free does both
// because it changes the bins.
Block* take_cached(mem_heap_type& heap, const Request& request) {
  if (!objcache_may_hold(heap, request.block_size)) return nullptr;
  Block* const block = findNRemoveFreeBlockInObjCacheBINs(heap, request.block_size);
  if (block == nullptr) return nullptr;
  count_out(heap, *block);
  fit_to_request(heap, *block, request);
  return block;
}

// Raises the request to the block's size where the block may not be split.
Block* take_free(mem_heap_type& heap, Request& request) {
  Block* const block = findNRemoveFreeBlockInBINs(heap, request.block_size);
  if (block == nullptr) return nullptr;
  require(block->forw_offset > 0, kHeapPtrIs, "forw_offset > 0", &heap, {"freeBlock", block});
  require_in_section(heap, *block, kHeapPtrIs);

  // The request is a reference, so assign_owner in try_allocate sees the raised sizes too.
  if (section_of(heap, *block).whole) {
    request.block_size = block->forw_offset;
    request.size = block->payload_size();
  } else if (block->forw_offset > request.block_size) {
    // The rest goes back to the bins at once: a request of 112 bytes met by a block of 4096
    // shelves 3984 bytes in bin 249.
    shelve(heap, cut_tail(heap, *block, request.block_size));
  }
  // Comes after the cut, which settles how many payload bytes the block keeps.
  port::unpoison(block->payload(), block->payload_size());
  clear_footer(*block);
  fit_to_request(heap, *block, request);
  require_used_within_total(heap, kHeapPtrIs, {"freeBlock", block});

  heap.next_block = block;
  if (heap.alloc_section == block->section_index) heap.alloc_section = 0;
  // Has to follow both the removal and the shelving of the tail, and precede the low-memory check
  // that reads it.
  heap.largest_free_block = findLargestBlockSize(heap);
  report_low_memory(heap);
  return block;
}

// One attempt under one hold of the lock, which is released on return. The request is a copy, so a
// second attempt starts from the sizes first asked for.
[[gnu::flatten]] void* try_allocate(mem_heap_type& heap, Request request, Frame operation) {
  const HeapLock lock(heap);
  require_magic(heap, kHeapPtrIs);
  // Comes before the search, which checks block guards and would raise on a damaged header.
  refresh_if_empty(heap);
  Block* block = take_cached(heap, request);
  if (block == nullptr) block = take_free(heap, request);
  if (block == nullptr) return nullptr;
  block->owner.instance = heap.instance_num;
  assign_owner(heap, *block, request, operation);
  return block->payload();
}

// Runs without the heap's lock, since growing may block. The callback reports no result, so only
// another attempt shows whether it helped; there is just one, and the hook hears of its failure.
[[gnu::cold, gnu::noinline]] void* retry_after_growth(mem_heap_type& heap, Request request, Frame operation) {
  if (heap.grow_cb != nullptr) {
    heap.grow_cb(&heap, request.size);
    if (void* const ptr = try_allocate(heap, request, operation)) return ptr;
  }
  if (mem_allocator_failed_hook != nullptr) mem_allocator_failed_hook(&heap, request.size);
  return nullptr;
}

}  // namespace

// A size of 0, or one that request_for refuses, answers null without growth or the hook.
void* allocate(mem_heap_type& heap, uint32_t bytes, Frame operation) {
  const auto request = request_for(heap, bytes);
  if (bytes == 0 || !request) return nullptr;
  void* const ptr = try_allocate(heap, *request, operation);
  return ptr != nullptr ? ptr : retry_after_growth(heap, *request, operation);
}

}  // namespace kandrel::heap

namespace kandrel {

constinit mem_heap_failed_fn mem_allocator_failed_hook = nullptr;

void mem_malloc_failed(mem_heap_type* heap, uint32_t size) {
  ZEB_debug_v2(ZEB_LOG_ERROR, heap::kCoreSource, __LINE__, "mem_malloc heap 0x%x failed to allocate %d bytes",
               address_of(heap), size);
}

[[gnu::noinline, gnu::flatten]] void* mem_malloc(mem_heap_type* heap, uint32_t size) {
  heap::require(heap != nullptr, "heap_ptr != NULL");
  return heap::allocate(*heap, size, heap::own_frame());
}

// The product is checked first: 65536 elements of 65536 bytes overflow 32 bits and answer null,
// even for a null heap.
[[gnu::noinline]] void* mem_calloc(mem_heap_type* heap, uint32_t count, uint32_t size) {
  const auto bytes = checked_multiply(count, size);
  if (!bytes) {
    ZEB_debug_v2(ZEB_LOG_HIGH, heap::kCoreSource, __LINE__,
                 " mem_calloc_debug() Integer overflow elt_count = %d elt_size =%d", count, size);
    return nullptr;
  }
  heap::require(heap != nullptr, "heap_ptr != NULL");
  void* const ptr = heap::allocate(*heap, *bytes, heap::own_frame());
  // Clears the bytes asked for, not the surplus of a block that was handed out whole.
  if (ptr != nullptr) std::memset(ptr, 0, *bytes);
  return ptr;
}

}  // namespace kandrel
