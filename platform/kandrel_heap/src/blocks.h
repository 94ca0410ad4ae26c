// The small steps on blocks from which allocation, release and resizing are made: guards, footers,
// bounds, cutting and joining. The caller holds the heap's lock.
//
// Under the address sanitizer the payload of every free or cached block is poisoned and every
// header is readable. What the heap itself keeps in such a payload goes through peek and poke.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"
#include "platform/kandrel_heap/src/assertion.h"
#include "port/sanitizer.h"

namespace kandrel::heap {

using Block = mem_block_header_type;
using Footer = mem_block_footer_type;

template <typename T>
MAY_TOUCH_POISON T peek(const T* place) {
  return *place;
}

template <typename T>
MAY_TOUCH_POISON void poke(T* place, T value) {
  *place = value;
}

inline void seal_used(const mem_heap_type& heap, Block& block) {
  block.guard = block.used_guard(heap.magic_num_used);
}
inline void seal_free(const mem_heap_type& heap, Block& block) {
  block.guard = block.free_guard(heap.magic_num_free);
}
inline bool used_guard_holds(const mem_heap_type& heap, const Block& block) {
  return block.guard == block.used_guard(heap.magic_num_used);
}
inline bool free_guard_holds(const mem_heap_type& heap, const Block& block) {
  return block.guard == block.free_guard(heap.magic_num_free);
}

inline void require_used_guard(const mem_heap_type& heap, const Block& block, Wording wording) {
  require(used_guard_holds(heap, block), wording,
          "!INTEGRITY_CHECK_ON_USED_HEADER(heap_ptr->magic_num_used, pblk)", &heap, {"pblk", &block});
}

// What a free block says of its size and its successor in the bin counts only under its guard. The header
// is read as peek reads, since a caller may not yet know that a block lies there.
inline void require_free_guard(const mem_heap_type& heap, const Block& block, Wording wording) {
  require(free_guard_holds(heap, peek(&block)), wording,
          "!INTEGRITY_CHECK_ON_FREE_HEADER(heap_ptr->magic_num_free, pblk)", &heap, {"pblk", &block});
}

// Checks the guard of whichever kind the block claims to be.
inline void require_guard(const mem_heap_type& heap, const Block& block, Wording wording) {
  if (block.has(kBlockFree)) {
    require_free_guard(heap, block, wording);
  } else {
    require_used_guard(heap, block, wording);
  }
}

inline void require_used_within_total(const mem_heap_type& heap, Wording wording, Operand operand) {
  require(heap.total_bytes >= heap.used_bytes, wording, "heap_ptr->total_bytes >= heap_ptr->used_bytes",
          &heap, operand);
}

// Only for a block whose section index has been checked.
inline mem_section_type& section_of(mem_heap_type& heap, const Block& block) {
  return heap.sections[block.section_index];
}

// Whether the header lies inside the section that it names.
inline bool starts_in_section(const mem_heap_type& heap, const Block& block) {
  return block.section_index < MEM_HEAP_SECTIONS_MAX &&
         heap.sections[block.section_index].contains(block.address());
}

// Whether the whole block does.
inline bool ends_in_section(const mem_heap_type& heap, const Block& block) {
  return starts_in_section(heap, block) &&
         block.forw_offset <= heap.sections[block.section_index].end() - block.address();
}

inline void require_in_section(const mem_heap_type& heap, const Block& block, Wording wording) {
  require(starts_in_section(heap, block), wording, "BOUNDARY_CHECK_SECTIONS(theBlock, heap_ptr)", &heap,
          {"theBlock", &block});
}

// The place of the footer of the block that ends at `end`.
inline Footer* footer_before(uintptr_t end) { return pointer_to<Footer>(end - sizeof(Footer)); }

inline void memheap_copy_frd_offset_at_end(const Block& block, const mem_heap_type& heap) {
  if (block.forw_offset == kBlockHeaderSize) return;
  const uint32_t magic = heap.magic_num;
  poke(footer_before(block.end()), Footer{magic, block.forw_offset, {magic, magic}});
}

// Keeps the block that follows from taking this one for free.
inline void clear_footer(const Block& block) {
  if (block.forw_offset > kBlockHeaderSize) poke(footer_before(block.end()), Footer{});
}

// Writes the header of a free block that is in no section or bin yet and has no guard.
inline void mem_init_block_header(Block* block, uint32_t size, const mem_heap_type& heap) {
  require(block != nullptr, kHeapIs, "block_ptr", &heap);
  require(size >= kBlockHeaderSize, kHeapIs, "size >= sizeof(freeBlockList)", &heap, {"block_ptr", block});
  port::unpoison(block, sizeof(Block));
  poke(&footer_before(block->address() + size)->forw_offset, uint32_t{0});
  *block = {.guard = 0, .section_index = 0, .flags = kBlockFree, .forw_offset = size, .links = {}};
}

inline void pass_last_flag(mem_heap_type& heap, Block& from, Block& to) {
  if (!from.has(kBlockLast)) return;
  from.clear(kBlockLast);
  to.set(kBlockLast);
  section_of(heap, to).last_block = &to;
}

// Cuts the block after `size` bytes and answers the rest, marked free but in no bin. Both need new
// guards.
inline Block& cut_tail(mem_heap_type& heap, Block& block, uint32_t size) {
  Block* const tail = Block::at(block.address() + size);
  mem_init_block_header(tail, block.forw_offset - size, heap);
  tail->section_index = block.section_index;
  pass_last_flag(heap, block, *tail);
  block.forw_offset = size;
  ++heap.total_blocks;
  return *tail;
}

// Makes `next`, which follows the block and is in no bin, a part of it. What remains of its header
// can no longer pass for one.
inline void absorb(mem_heap_type& heap, Block& block, Block& next) {
  block.forw_offset += next.forw_offset;
  pass_last_flag(heap, next, block);
  next.guard = 0;
  next.section_index = 0;
  next.flags = 0;
  next.forw_offset = 0;
  --heap.total_blocks;
}

// Enters a used block in the byte counts of the heap and of its section, or takes it out again.
inline void count_in(mem_heap_type& heap, const Block& block) {
  heap.used_bytes += block.used_size();
  section_of(heap, block).num_used += block.forw_offset;
}
inline void count_out(mem_heap_type& heap, const Block& block) {
  heap.used_bytes -= block.used_size();
  section_of(heap, block).num_used -= block.forw_offset;
}

// Turns a piece that was cut from a used block into a used block of its own, charged to no task.
inline void keep_as_used(mem_heap_type& heap, Block& piece) {
  piece.clear(kBlockFree | kBlockPaddingMask);
  piece.owner.task_index = 0;
  seal_used(heap, piece);
  count_in(heap, piece);
}

}  // namespace kandrel::heap
