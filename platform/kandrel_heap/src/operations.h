// Allocation and release as the core operations share them. `operation` is always the frame of the
// core operation that the entry point called (see call_stack.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/kandrel_heap/core_heap.h"
#include "platform/kandrel_heap/src/blocks.h"
#include "platform/kandrel_heap/src/call_stack.h"
#include "platform/kandrel_heap/src/task_stats.h"

namespace kandrel::heap {

// What it takes to hold a caller's bytes.
struct Request {
  uint32_t size;        // with the room for a call-stack record
  uint32_t block_size;  // that rounded up, with the header
  int32_t depth;        // of the record; noted once, since the setting may change meanwhile

  uint32_t padding() const { return block_size - kBlockHeaderSize - size; }
};

// Empty when the block size does not fit in 32 bits.
inline std::optional<Request> request_for(const mem_heap_type& heap, uint64_t bytes) {
  const int32_t depth = heap.call_stack_num;
  const uint64_t size = bytes + call_stack_room(depth);
  const uint64_t block_size = align_up(size, kMinChunkSize) + kBlockHeaderSize;
  if (block_size > UINT32_MAX) return std::nullopt;
  return Request{static_cast<uint32_t>(size), static_cast<uint32_t>(block_size), depth};
}

// Makes a block of the request's size, which is in no bin and not counted, a used block of the
// request. Needs the heap's lock, as do the next three.
inline void fit_to_request(mem_heap_type& heap, Block& block, const Request& request) {
  block.clear(kBlockFree);
  block.set_padding(request.padding());
  seal_used(heap, block);
  count_in(heap, block);
  heap.max_used_bytes = std::max(heap.max_used_bytes, heap.used_bytes);
  heap.max_request_size = std::max(heap.max_request_size, request.size);
}

// Charges the block to the calling thread and records who asked for it.
inline void assign_owner(mem_heap_type& heap, Block& block, const Request& request, Frame operation) {
  memheap_updatestats(heap, request.size, Charge::kAllocation, block.owner.task_index);
  block.owner.caller = request.depth > 1 ? fill_call_stack_record(heap, block, request.depth, operation)
                                         : allocating_caller(heap, operation);
}

// Takes a used block out of every count, its task's included.
inline void discharge(mem_heap_type& heap, Block& block) {
  memheap_updatestats(heap, block.used_size(), Charge::kRelease, block.owner.task_index);
  count_out(heap, block);
}

// For whoever reads a process dump. Written without the heap's lock.
inline void note_last_freed(mem_heap_type& heap, void* ptr) {
  __atomic_store_n(&heap.last_freed_ptr, ptr, __ATOMIC_RELAXED);
}

// mem_malloc and mem_free for a heap and a pointer that are not null. They take the heap's lock.
void* allocate(mem_heap_type& heap, uint32_t bytes, Frame operation);
void release(mem_heap_type& heap, void* ptr, Frame operation);

}  // namespace kandrel::heap
