// Core aligned allocation: an ordinary block with room to spare, out of which the aligned one is cut.
//
//   | leading piece | header | aligned payload | trailing piece |
#include <algorithm>
#include <bit>

#include "platform/kandrel_heap/src/aligned_pointer.h"
#include "platform/kandrel_heap/src/heap_lock.h"
#include "platform/kandrel_heap/src/operations.h"
#include "platform/kandrel_heap/src/quarantine.h"
#include "platform/kandrel_heap/src/registry.h"

namespace kandrel::heap {
namespace {

// Leaves room for a header between the block's own payload and the answer.
void* aligned_address_in(Block& block, uint32_t alignment) {
  const uintptr_t payload = address_of(block.payload());
  const uintptr_t rounded = align_up(payload, alignment);
  return pointer_to(rounded - payload > kBlockHeaderSize ? rounded : rounded + alignment);
}

// Nobody has used such a piece, so neither the object cache nor the quarantine may keep it.
void release_piece(mem_heap_type& heap, Block& piece, Frame operation) {
  if (has_quarantine(heap)) uaf_pause_quarantine(&heap);
  heap.objcache_bypass = true;
  release(heap, piece.payload(), operation);
  heap.objcache_bypass = false;
  if (has_quarantine(heap)) uaf_resume_quarantine(&heap);
}

void cut_out(mem_heap_type& heap, Block& outer, void* aligned, const Request& request, Frame operation) {
  discharge(heap, outer);
  Block& block = cut_tail(heap, outer, address_of(aligned) - address_of(outer.payload()));
  Block& trailing = cut_tail(heap, block, request.block_size);

  clear_footer(block);
  block.owner.instance = outer.owner.instance;
  fit_to_request(heap, block, request);
  assign_owner(heap, block, request, operation);

  keep_as_used(heap, outer);
  keep_as_used(heap, trailing);
  release_piece(heap, outer, operation);
  release_piece(heap, trailing, operation);
}

void* allocate_aligned(mem_heap_type& heap, uint32_t alignment, uint32_t bytes, Frame operation) {
  const HeapLock lock(heap);
  const auto request = request_for(heap, bytes);
  if (!request) return nullptr;
  const uint64_t outer_bytes = request->block_size + 2 * uint64_t{alignment} + kBlockHeaderSize;
  if (outer_bytes > UINT32_MAX) return nullptr;
  void* const ptr = allocate(heap, static_cast<uint32_t>(outer_bytes), operation);
  if (ptr == nullptr) return nullptr;

  Block& outer = *Block::of(ptr);
  void* const aligned = aligned_address_in(outer, alignment);
  if (section_of(heap, outer).whole) {
    write_aligned_record(heap, outer, aligned);
  } else {
    cut_out(heap, outer, aligned, *request, operation);
  }
  return aligned;
}

}  // namespace
}  // namespace kandrel::heap

namespace kandrel {

[[gnu::noinline]] void* mem_memalign(mem_heap_type* heap, uint32_t alignment, uint32_t size) {
  heap::require(heap != nullptr, "heap_ptr != NULL");
  heap::require_magic(*heap, heap::kHeapPtrIs);
  if (size == 0 || !std::has_single_bit(alignment)) return nullptr;
  return heap::allocate_aligned(*heap, std::max(alignment, kMinChunkSize), size, heap::own_frame());
}

}  // namespace kandrel
