/*
 * Steps through a heap's blocks in all its sections and builds the heap's statistics and queries
 * on that walk. An iterator holds the heap and the block last visited, and each step copies the
 * next header out for the caller. The statistics take the heap's lock for the whole walk, while
 * the iterator functions and the free-block search take none themselves. Sizes and links are
 * checked before they are followed, so damage to a header fails a check near the place where it
 * lies.
 */
#include "platform/kandrel_heap/core_walk.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/kandrel_heap/src/blocks.h"
#include "platform/kandrel_heap/src/heap_lock.h"
#include "platform/kandrel_heap/src/registry.h"
#include "port/vuro.h"

namespace kandrel {
namespace {

using heap::Block;
using heap::kHeapIs;
using heap::kHeapPtrIs;
using heap::require;

// Null for a slot that is free or beyond the table.
Block* first_block_of(const mem_heap_type& heap, uint32_t slot) {
  return slot < MEM_HEAP_SECTIONS_MAX ? Block::at(heap.sections[slot].start_addr) : nullptr;
}

// Where the iterator goes from its present block; null at the end.
Block* successor(const mem_heap_block_iterator_type& iterator) {
  const mem_heap_type& heap = *iterator.mAllocator;
  const Block* const block = iterator.mBlock;
  // A null block means that the walk has not begun. A heap without blocks has a null first block
  // too, which ends the walk at once.
  if (block == nullptr) return heap.first_block;
  if (!block->has(kBlockLast)) return mem_get_next_block(&heap, block, true);
  // The last block of a section is handled here because mem_get_next_block would wrap round to a
  // first block and the walk would never end. The loop also passes over several free slots in a
  // row, where that function looks at one slot only.
  for (uint32_t slot = block->section_index + 1; slot < MEM_HEAP_SECTIONS_MAX; ++slot) {
    if (Block* const first = first_block_of(heap, slot)) return first;
  }
  return nullptr;
}

void join_following_free_blocks(mem_heap_block_iterator_type& iterator, Block& copy) {
  // Stopping at the section's last block matters: its successor is the section's first block, so a
  // section that is wholly free would be joined to itself without end.
  while (!iterator.mBlock->has(kBlockLast)) {
    Block* const next = mem_get_next_block(iterator.mAllocator, iterator.mBlock, false);
    if (!next->has(kBlockFree)) return;
    // The iterator moves to the last block of the run, so the next step goes on behind it, while
    // the copy keeps the first header with the summed length. Free blocks of 32, 48 and 16 bytes
    // give a copy of 96 bytes with mBlock at the third. With joining on, mBlock is thus not where
    // the copy came from.
    iterator.mBlock = next;
    copy.forw_offset += next->forw_offset;
  }
}

void require_copy(const mem_heap_block_iterator_type& iterator, const Block* copy) {
  if (copy != nullptr) return;
  // An iterator with neither heap nor block fails this plain check. If it has either, both
  // pointers are logged before the exception is raised, which tells which walk went wrong.
  require(iterator.mAllocator != nullptr || iterator.mBlock != nullptr, "out_block_ptr");
  ZEB_debug_v2(ZEB_LOG_FATAL, heap::kCoreSource, __LINE__,
               "In task 0x%x, Assertion out_block_ptr failed.heap block_iter_ptr->mAllocator is 0x%x and "
               "block_iter_ptr->mBlock is 0x%x",
               vuro_thread_get_id(), address_of(iterator.mAllocator), address_of(iterator.mBlock));
  heap::raise_heap_exception();
}

// Calls `visit` with the place of each block and a copy of its header, until it answers false.
template <typename Visit>
void walk(mem_heap_type& heap, bool join_free_runs, Visit visit) {
  mem_heap_block_iterator_type iterator = {&heap, nullptr};
  Block copy;
  while (mem_heap_block_iterator_next(&iterator, &copy, join_free_runs)) {
    // The next step starts from the header in the heap, not from the copy, so a visitor must leave
    // that header intact.
    if (!visit(iterator.mBlock, copy)) return;
  }
}

// `size` is the logical size, without header or padding. Header, padding and size of a used block,
// or header and size of a free run, add up to its whole length, which is what lets the totals be
// compared with the heap's bytes.
void add_to_totals(mem_heap_totals_type& totals, const Block& block, uint32_t size) {
  ++totals.current_block_count;
  totals.header_bytes += kBlockHeaderSize;
  if (block.has(kBlockFree)) {
    totals.free_bytes += size;
    totals.largest_free_bytes = std::max(totals.largest_free_bytes, size);
  } else {
    ++totals.used_block_count;
    totals.used_bytes += size;
    totals.pad_bytes += block.padding();
  }
}

void require_agreement(const mem_heap_type& heap, const mem_heap_totals_type& totals) {
  const auto agree = [&](bool holds, const char* text) {
    require(holds, kHeapIs, text, &heap, {"totals", &totals});
  };
  agree(totals.used_bytes == heap.used_bytes, "totals->used_bytes == heap_ptr->used_bytes");
  agree(totals.current_block_count >= 1, "totals->current_block_count >= 1");
  // Not an equality, because a joined run counts as one block: with ten blocks, three of them free
  // neighbours, the count is 8.
  agree(totals.current_block_count <= heap.total_blocks,
        "totals->current_block_count <= heap_ptr->total_blocks");
  agree(totals.total_physical_bytes == heap.total_bytes,
        "totals->total_physical_bytes == heap_ptr->total_bytes");
}

void require_query(const mem_heap_type* heap, uint32_t count, const void* buffer) {
  require(heap != nullptr, kHeapIs, "heap_ptr", heap, {"buf", buffer});
  require(buffer != nullptr, kHeapIs, "buf", heap);
  // Both queries rely on this: one dereferences the smallest of `count` entries, and the other
  // writes an entry before it compares with `count`.
  require(count >= 1, kHeapIs, "num_blocks >= 1", heap, {"buf", buffer});
}

}  // namespace

// Answers the whole payload of a free block, but the size without padding of a used one. It reads
// the header alone, so the copy made by an iterator serves as well as the block in place.
uint32_t mem_get_block_logical_size(const Block* block, const mem_heap_type* heap) {
  const heap::Operand operand = {"block_hdr_ptr", block};
  require(block != nullptr, kHeapPtrIs, "block_hdr_ptr", heap);
  require(block->forw_offset != 0, kHeapPtrIs, "block_hdr_ptr->forw_offset != 0", heap, operand);
  require(is_aligned(block->forw_offset, kMinChunkSize), kHeapPtrIs,
          "!((block_hdr_ptr->forw_offset)%kMinChunkSize)", heap, operand);
  return block->has(kBlockFree) ? block->payload_size() : block->used_size();
}

uint32_t mem_get_block_size(const mem_heap_type* heap, void* ptr) {
  require(heap != nullptr, kHeapPtrIs, "heap_ptr != NULL", heap, {"ptr", ptr});
  // The heap is checked before the null pointer is answered with 0, so a bad heap is noticed even
  // then.
  heap::require_magic(*heap, kHeapPtrIs, {"ptr", ptr});
  if (ptr == nullptr) return 0;
  require(heap->first_block != nullptr, kHeapPtrIs, "heap_ptr->first_block", heap, {"ptr", ptr});
  heap::require_in_section(*heap, *Block::of(ptr), kHeapPtrIs);
  return mem_get_block_logical_size(Block::of(ptr), heap);
}

// Treats each section as a ring and so does not answer null. From the last block of section 2,
// with section 3 in use, it answers the first block of section 3 if `into_next_section` is set and
// the first of section 2 otherwise. If slot 3 is free, both answer the first of section 2.
Block* mem_get_next_block(const mem_heap_type* heap, const Block* block, bool into_next_section) {
  const heap::Operand operand = {"block_ptr", block};
  require(block != nullptr, kHeapPtrIs, "block_ptr != NULL", heap, operand);
  require(heap != nullptr, kHeapPtrIs, "heap_ptr != NULL", heap, operand);
  require(block->forw_offset != 0, kHeapPtrIs, "forw_offset != 0", heap, operand);
  // Must precede the use of end(): a damaged length could otherwise lead to a header outside the
  // section, which the guard check below would read.
  require(heap::ends_in_section(*heap, *block), kHeapPtrIs, "FRD_OFFSET_CHECK_SECTIONS(block_ptr, heap_ptr)",
          heap, operand);
  require(is_aligned(block->forw_offset, kMinChunkSize), kHeapPtrIs, "!((forw_offset)%kMinChunkSize)", heap,
          operand);

  Block* next = Block::at(block->end());
  if (block->has(kBlockLast)) {
    next = into_next_section ? first_block_of(*heap, block->section_index + 1) : nullptr;
    if (next == nullptr) next = first_block_of(*heap, block->section_index);
  }
  require(next != nullptr, kHeapPtrIs, "0", heap);
  heap::require_guard(*heap, *next, kHeapPtrIs);
  return next;
}

void mem_heap_block_iterator_init(mem_heap_block_iterator_type* iterator, mem_heap_type* heap) {
  require(iterator != nullptr, kHeapIs, "block_iter_ptr", heap);
  require(heap != nullptr, kHeapIs, "heap_ptr", heap, {"block_iter_ptr", iterator});
  *iterator = {heap, nullptr};
}

void mem_heap_block_iterator_reset(mem_heap_block_iterator_type* iterator) {
  require(iterator != nullptr, "block_iter_ptr");
  // The heap is kept, so the next step starts again at its first block.
  iterator->mBlock = nullptr;
}

bool mem_heap_block_iterator_next(mem_heap_block_iterator_type* iterator, Block* copy, bool join_free_runs) {
  require(iterator != nullptr, "block_iter_ptr");
  require_copy(*iterator, copy);
  Block* const next = successor(*iterator);
  // The iterator stays on its last block, so a further call answers false again as long as no
  // block has been added behind it.
  if (next == nullptr) {
    *copy = {};
    return false;
  }
  iterator->mBlock = next;
  *copy = *next;
  if (join_free_runs && next->has(kBlockFree)) join_following_free_blocks(*iterator, *copy);
  return true;
}

void mem_heap_get_totals(mem_heap_type* heap, mem_heap_totals_type* totals) {
  require(heap != nullptr, kHeapIs, "heap_ptr", heap, {"totals", totals});
  require(totals != nullptr, kHeapIs, "totals", heap);
  const heap::HeapLock lock(*heap);
  *totals = {.max_used_bytes = heap->max_used_bytes, .max_request_size = heap->max_request_size};
  // Free runs are joined, so largest_free_bytes is the largest free stretch within a section, even
  // where it is still cut into several blocks.
  walk(*heap, true, [&](const Block* /*place*/, const Block& block) {
    add_to_totals(*totals, block, mem_get_block_logical_size(&block, heap));
    return true;
  });
  totals->total_physical_bytes =
      totals->header_bytes + totals->used_bytes + totals->free_bytes + totals->pad_bytes;
  // Still under the lock, since an allocation between the walk and this comparison would make the
  // numbers differ.
  require_agreement(*heap, *totals);
}

void mem_heap_get_freeblock_info(mem_heap_type* heap, uint32_t count, uint32_t* sizes) {
  require_query(heap, count, sizes);
  const heap::HeapLock lock(*heap);
  std::fill_n(sizes, count, 0);
  walk(*heap, false, [&](const Block* /*place*/, const Block& block) {
    if (block.has(kBlockFree)) {
      // Replacing the smallest entry keeps the `count` largest sizes, in no particular order. With
      // two entries, free sizes 48, 112 and 64 give {48, 0}, {48, 112} and {64, 112}. Entries that
      // are not needed stay 0.
      uint32_t& smallest = *std::min_element(sizes, sizes + count);
      smallest = std::max(smallest, mem_get_block_logical_size(&block, heap));
    }
    return true;
  });
}

void mem_heap_get_alloc_info(mem_heap_type* heap, uint32_t count, mem_heap_alloc_info_type* records) {
  require_query(heap, count, records);
  const heap::HeapLock lock(*heap);
  std::fill_n(records, count, mem_heap_alloc_info_type{});
  uint32_t filled = 0;
  walk(*heap, false, [&](const Block* place, const Block& block) {
    // Ends the query quietly at an empty header, for which mem_get_block_logical_size would fail
    // its check.
    if (block.forw_offset == 0) return false;
    if (!block.has(kBlockFree)) {
      records[filled++] = {place, mem_get_block_logical_size(&block, heap), block.owner.caller};
    }
    // Stops once the buffer is full, so the records hold the first used blocks in walk order; if
    // there are fewer, the rest stay empty.
    return filled < count;
  });
}

// Searches onward from where the last search stopped, since heap->next_block is the rover and
// keeps its place between calls. `size` is compared with the whole block, header included. The
// successor is always taken within the section, so the search stays in the rover's section, and
// the step count is what ends it on that ring.
Block* mem_find_free_block(mem_heap_type* heap, uint32_t size) {
  require(heap != nullptr, "heap_ptr");
  require(heap->first_block != nullptr, kHeapPtrIs, "heap_ptr->first_block", heap);
  heap::require_guard(*heap, *heap->next_block, kHeapPtrIs);
  for (uint32_t step = 1; step < heap->total_blocks; ++step) {
    Block* const rover = heap->next_block;
    require(rover->forw_offset > 0, kHeapPtrIs, "heap_ptr->next_block->forw_offset > 0", heap,
            {"heap_ptr->next_block", rover});
    Block* const following = mem_get_next_block(heap, rover, false);
    require(following->forw_offset > 0, kHeapPtrIs, "followingBlock->forw_offset > 0", heap,
            {"followingBlock", following});
    if (rover->has(kBlockFree) && rover->forw_offset >= size) return rover;
    heap->next_block = following;
  }
  return nullptr;
}

uint32_t mem_heap_used(const mem_heap_type* heap) { return heap == nullptr ? 0 : heap->used_bytes; }

// Adds the overhead of every block, free ones included, to the used bytes. Padding and free
// payload are not counted.
uint32_t mem_heap_consumed(const mem_heap_type* heap) {
  return heap == nullptr ? 0 : heap->used_bytes + mem_heap_overhead() * heap->total_blocks;
}

}  // namespace kandrel
