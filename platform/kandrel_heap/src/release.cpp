// Core release: a block is checked, and then parked or merged with its free neighbours.
#include <algorithm>
#include <mutex>

#include "platform/kandrel_heap/src/aligned_pointer.h"
#include "platform/kandrel_heap/src/bins.h"
#include "platform/kandrel_heap/src/heap_lock.h"
#include "platform/kandrel_heap/src/object_cache.h"
#include "platform/kandrel_heap/src/operations.h"
#include "platform/kandrel_heap/src/quarantine.h"
#include "platform/kandrel_heap/src/registry.h"
#include "platform/kandrel_heap/src/sections.h"
#include "port/vuro.h"

namespace kandrel::heap {
namespace {

// The last releases of all heaps, for whoever reads a process dump.
struct FreeLogEntry {
  const mem_heap_type* heap;
  const Block* block;
  vuro_thread_t thread;
  uintptr_t caller;
  uint32_t size;
};
constexpr uint32_t kFreeLogLength = 1024;
[[gnu::used]] constinit FreeLogEntry memheap_info_free_array[kFreeLogLength] = {};
constinit uint32_t memheap_info_free_array_cnt = 0;

void log_release(const mem_heap_type& heap, const Block& block, uintptr_t caller) {
  const FreeLogEntry entry = {&heap, &block, vuro_thread_get_id(), caller, block.forw_offset};
  const std::lock_guard guard(global_lock);
  memheap_info_free_array[memheap_info_free_array_cnt] = entry;
  memheap_info_free_array_cnt = (memheap_info_free_array_cnt + 1) % kFreeLogLength;
}

void require_in_use(const mem_heap_type& heap, const Block& block) {
  const Operand operand = {"theBlock", &block};
  require_in_section(heap, block, kHeapIs);
  require(block.forw_offset >= kBlockHeaderSize, kHeapIs, "forw_offset >= sizeof(freeBlockList)", &heap,
          operand);
  require(ends_in_section(heap, block), kHeapIs, "FRD_OFFSET_CHECK_SECTIONS(theBlock, heap_ptr)", &heap,
          operand);
  require_used_guard(heap, block, kHeapIs);
  require(!block.has(kBlockFree), kHeapIs, "!theBlock->free_flag", &heap, operand);
  require(!block.has(kBlockCached), kHeapIs, "!theBlock->obj_flag", &heap, operand);
}

// In a block of 32 bytes this overwrites the first word of the footer.
void note_releaser(Block& block, uintptr_t caller) {
  if (block.payload_size() != 0) poke(static_cast<uintptr_t*>(block.payload()), caller);
}

bool shows_magic(const mem_heap_type& heap, const Footer& footer) {
  if (footer.forw_offset == kBlockHeaderSize) return true;  // no footer: this is the header itself
  if (footer.magic_before == heap.magic_num) return true;
  return footer.forw_offset == kBlockHeaderSize + sizeof(Footer) && footer.magic_after[0] == heap.magic_num;
}

// The block before this one, if that is free. Otherwise the bytes read here are a caller's, so any
// doubt means no; but a free block of the section that the footer leads to must hold its guard.
Block* free_block_before(const mem_heap_type& heap, const Block& block) {
  if (block.has(kBlockFirst)) return nullptr;
  const uint32_t room = block.address() - heap.sections[block.section_index].start_addr;
  if (room == 0) return nullptr;
  const Footer footer = peek(footer_before(block.address()));
  const uint32_t size = footer.forw_offset;
  const bool plausible = size != 0 && size <= room && is_aligned(size, kMinChunkSize);
  if (!plausible || !shows_magic(heap, footer)) return nullptr;

  Block* const previous = Block::at(block.address() - size);
  const Block seen = peek(previous);
  if (seen.section_index != block.section_index || !seen.has(kBlockFree)) return nullptr;
  require_free_guard(heap, *previous, kHeapIs);
  return seen.forw_offset == size ? previous : nullptr;
}

// The block after this one, if that is free. Its header is checked either way.
Block* free_block_after(const mem_heap_type& heap, const Block& block) {
  if (block.has(kBlockLast) || block.end() >= heap.sections[block.section_index].end()) return nullptr;
  Block* const next = Block::at(block.end());
  require_guard(heap, *next, kHeapIs);
  if (!next->has(kBlockFree)) return nullptr;
  require(starts_in_section(heap, *next), kHeapIs, "BOUNDARY_CHECK_SECTIONS(nextFreeBlock, heap_ptr)", &heap,
          {"nextFreeBlock", next});
  require(ends_in_section(heap, *next), kHeapIs, "FRD_OFFSET_CHECK_SECTIONS(pblk,heap_ptr)", &heap,
          {"pblk", next});
  return next;
}

void merge(mem_heap_type& heap, Block& block, Block& next) {
  absorb(heap, block, next);
  port::poison(&next, sizeof(Block));
}

Block& merge_with_neighbours(mem_heap_type& heap, Block& block) {
  Block* merged = &block;
  if (Block* const previous = free_block_before(heap, block)) {
    findNRemoveFreeBlockInBINs(heap, *previous);
    clear_footer(*previous);
    merge(heap, *previous, block);
    merged = previous;
  }
  if (Block* const next = free_block_after(heap, *merged)) {
    findNRemoveFreeBlockInBINs(heap, *next);
    merge(heap, *merged, *next);
  }
  return *merged;
}

void park(mem_heap_type& heap, Block& block, uintptr_t caller) {
  memheap_updatestats(heap, block.used_size(), Charge::kRelease, block.owner.task_index);
  memheap_addNodeToObjCacheBin(heap, block);
  note_releaser(block, caller);
}

void return_to_bins(mem_heap_type& heap, Block& block, uintptr_t caller) {
  require(block.used_size() <= heap.used_bytes, kHeapIs, "blk_logical_size <= heap_ptr->used_bytes", &heap,
          {"theBlock", &block});
  discharge(heap, block);
  require_used_within_total(heap, kHeapIs, {"theBlock", &block});
  block.set(kBlockFree);

  Block& merged = merge_with_neighbours(heap, block);
  shelve(heap, merged);
  note_releaser(merged, caller);
  if (merged.address() < address_of(heap.next_block)) heap.next_block = &merged;
  heap.largest_free_block = std::max(heap.largest_free_block, merged.forw_offset);
  if (may_release_sections(heap)) release_empty_sections(heap);
}

}  // namespace

void release(mem_heap_type& heap, void* ptr, Frame operation) {
  const uintptr_t caller = releasing_caller(heap, operation);
  const HeapLock lock(heap);
  Block& block = block_behind(heap, ptr);
  if (ptr != block.payload()) AlignedRecord::before(ptr) = {};
  log_release(heap, block, caller);
  require_in_use(heap, block);

  if (has_quarantine(heap) && uaf_try_add_node(&heap) && uaf_add_node_to_quarantine(&heap, &block)) return;
  port::poison(block.payload(), block.payload_size());
  if (objcache_accepts(heap, block)) {
    park(heap, block, caller);
  } else {
    return_to_bins(heap, block, caller);
  }
}

}  // namespace kandrel::heap

namespace kandrel {

[[gnu::noinline, gnu::flatten]] void mem_free(mem_heap_type* heap, void* ptr) {
  using heap::kHeapIs;
  heap::require(heap != nullptr, kHeapIs, "heap_ptr != NULL", heap, {"ptr", ptr});
  heap::note_last_freed(*heap, ptr);
  heap::require_magic(*heap, kHeapIs, {"ptr", ptr});
  if (ptr == nullptr) return;
  heap::require(heap->first_block != nullptr, kHeapIs, "heap_ptr->first_block", heap, {"ptr", ptr});
  heap::release(*heap, ptr, heap::own_frame());
}

}  // namespace kandrel
