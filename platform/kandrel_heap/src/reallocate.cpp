// Core reallocation: in place when the block can lose a tail or take from the free block after it,
// otherwise by a move.
#include <algorithm>
#include <cstring>

#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/src/aligned_pointer.h"
#include "platform/kandrel_heap/src/bins.h"
#include "platform/kandrel_heap/src/heap_lock.h"
#include "platform/kandrel_heap/src/operations.h"
#include "platform/kandrel_heap/src/quarantine.h"
#include "platform/kandrel_heap/src/registry.h"

namespace kandrel::heap {
namespace {

void require_resizable(const mem_heap_type& heap, const Block& block) {
  require(used_guard_holds(heap, block), kHeapPtrIs,
          "!(INTEGRITY_CHECK_ON_USED_HEADER(heap_ptr->magic_num_used,pblk))", &heap, {"pblk", &block});
  require_in_section(heap, block, kHeapPtrIs);
  require(!block.has(kBlockFree), kHeapPtrIs, "!(theBlock->free_flag)", &heap, {"theBlock", &block});
  require(!block.has(kBlockCached), kHeapPtrIs, "!(theBlock->obj_flag)", &heap, {"theBlock", &block});
}

void put_back_in_use(mem_heap_type& heap, Block& block, const Request& request, Frame operation) {
  fit_to_request(heap, block, request);
  require_used_within_total(heap, kHeapPtrIs, {"ptr", block.payload()});
  assign_owner(heap, block, request, operation);
}

void shrink(mem_heap_type& heap, Block& block, const Request& request, Frame operation) {
  discharge(heap, block);
  Block& tail = cut_tail(heap, block, request.block_size);
  put_back_in_use(heap, block, request, operation);
  keep_as_used(heap, tail);
  if (address_of(heap.next_block) == tail.end()) heap.next_block = &tail;
  release(heap, tail.payload(), operation);
}

// The first `size` bytes of the free block that follows, in no bin; null when there are not that many.
Block* take_following(mem_heap_type& heap, const Block& block, uint32_t size) {
  Block* const next = mem_get_next_block(&heap, &block, false);
  if (next->address() <= block.address() || !next->has(kBlockFree)) return nullptr;
  findNRemoveFreeBlockInBINs(heap, *next);
  if (next->forw_offset < size) {
    shelve(heap, *next);
    return nullptr;
  }
  if (next->forw_offset > size) {
    Block& rest = cut_tail(heap, *next, size);
    if (address_of(heap.next_block) == rest.end()) heap.next_block = &rest;
    shelve(heap, rest);
    heap.largest_free_block = findLargestBlockSize(heap);
  }
  port::unpoison(next->payload(), next->payload_size());
  clear_footer(*next);
  return next;
}

bool grow_in_place(mem_heap_type& heap, Block& block, const Request& request, Frame operation) {
  Block* const addition = take_following(heap, block, request.block_size - block.forw_offset);
  if (addition == nullptr) return false;
  discharge(heap, block);
  absorb(heap, block, *addition);
  require(block.forw_offset == request.block_size, kHeapPtrIs, "theBlock->forw_offset == actualSize", &heap,
          {"theBlock", &block});
  block.owner.instance = heap.instance_num;
  put_back_in_use(heap, block, request, operation);
  if (heap.next_block == addition) heap.next_block = mem_get_next_block(&heap, &block, false);
  return true;
}

// The block stays with its task, whose record must follow: the release credits it with the new size.
void change_padding(mem_heap_type& heap, Block& block, const Request& request) {
  if (mem_task_record* const record = task_record(heap, block.owner.task_index)) {
    record->held_bytes += request.size - block.used_size();
    record->peak_bytes = std::max(record->peak_bytes, record->held_bytes);
  }
  count_out(heap, block);
  fit_to_request(heap, block, request);
}

bool resize_in_place(mem_heap_type& heap, Block& block, const Request& request, Frame operation) {
  if (request.block_size > block.forw_offset) return grow_in_place(heap, block, request, operation);
  if (request.block_size < block.forw_offset) {
    shrink(heap, block, request, operation);
  } else {
    change_padding(heap, block, request);
  }
  return true;
}

// Hides a block from its task's record for a scope, so that the peak does not count a moving block twice.
class [[nodiscard]] Uncharged {
 public:
  Uncharged(mem_heap_type& heap, const Block& block)
      : heap_(heap), record_(task_record(heap, block.owner.task_index)), size_(block.used_size()) {
    adjust(-size_);
  }
  ~Uncharged() { adjust(size_); }
  Uncharged(const Uncharged&) = delete;
  Uncharged& operator=(const Uncharged&) = delete;

 private:
  void adjust(uint32_t bytes) {
    if (record_ == nullptr) return;
    const HeapLock lock(heap_);
    record_->held_bytes += bytes;
  }

  mem_heap_type& heap_;
  mem_task_record* const record_;
  const uint32_t size_;
};

void* allocate_in_place_of(mem_heap_type& heap, const Block& block, uint32_t bytes, Frame operation) {
  const Uncharged uncharged(heap, block);
  return allocate(heap, bytes, operation);
}

// Runs without the lock: the block is the caller's alone, and the copy may be long.
void* move(mem_heap_type& heap, Block& block, void* ptr, uint32_t bytes, Frame operation) {
  void* const moved = allocate_in_place_of(heap, block, bytes, operation);
  if (moved == nullptr) return nullptr;
  const uint32_t held = address_of(block.payload()) + block.used_size() - address_of(ptr);
  std::memcpy(moved, ptr, std::min(held, bytes));
  release(heap, ptr, operation);
  return moved;
}

void* reallocate(mem_heap_type& heap, void* ptr, uint32_t bytes, Frame operation) {
  Block* block = nullptr;
  {
    const HeapLock lock(heap);
    block = &block_behind(heap, ptr);
    require_resizable(heap, *block);
    if (has_quarantine(heap)) require_not_quarantined(heap, *block);
    const auto request = request_for(heap, bytes);
    if (!request) return nullptr;
    // The contents behind an aligned pointer do not begin where those of its block do.
    if (ptr == block->payload() && resize_in_place(heap, *block, *request, operation)) return ptr;
  }
  return move(heap, *block, ptr, bytes, operation);
}

}  // namespace
}  // namespace kandrel::heap

namespace kandrel {

[[gnu::noinline]] void* mem_realloc(mem_heap_type* heap, void* ptr, uint32_t size) {
  using heap::kHeapPtrIs;
  const heap::Frame operation = heap::own_frame();
  heap::require(heap != nullptr, kHeapPtrIs, "heap_ptr != NULL", heap, {"ptr", ptr});
  heap::require_magic(*heap, kHeapPtrIs, {"ptr", ptr});
  if (ptr == nullptr) return heap::allocate(*heap, size, operation);
  heap::note_last_freed(*heap, ptr);
  heap::require(heap->first_block != nullptr, kHeapPtrIs, "heap_ptr->first_block", heap, {"ptr", ptr});
  if (size != 0) return heap::reallocate(*heap, ptr, size, operation);
  heap::release(*heap, ptr, operation);
  return nullptr;
}

}  // namespace kandrel
