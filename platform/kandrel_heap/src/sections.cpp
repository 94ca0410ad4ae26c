#include "platform/kandrel_heap/src/sections.h"

#include <utility>

#include "platform/kandrel_heap/src/bins.h"
#include "platform/kandrel_heap/src/heap_lock.h"

namespace kandrel::heap {
namespace {

// 0 when every slot is taken.
uint32_t first_free_slot(const mem_heap_type& heap) {
  for (uint32_t index = 1; index < MEM_HEAP_SECTIONS_MAX; ++index) {
    if (heap.sections[index].start_addr == 0) return index;
  }
  return 0;
}

bool is_empty(const mem_section_type& section) {
  return section.num_used == 0 && Block::at(section.start_addr)->forw_offset == section.size;
}

// The allocation that had this section added has yet to come back for it.
bool is_awaited(const mem_heap_type& heap, uint32_t index) {
  return index == heap.alloc_section && heap.used_bytes != 0 && heap.malloc_in_progress != 0;
}

// Takes an emptied section, whose block is in no bin, out of the heap and hands it to `shrink_cb`.
void mem_heap_remove_section(mem_heap_type& heap, uint32_t index) {
  const mem_section_type section = std::exchange(heap.sections[index], {});
  require(section.start_addr != 0, kHeapIs, "heap_ptr->sections[section_index].start_addr", &heap);
  require(section.num_used == 0, kHeapIs, "heap_ptr->sections[section_index].num_used == 0", &heap,
          {"heap_ptr->sections[section_index].start_addr", section.start_addr});
  heap.total_bytes -= section.size;
  --heap.number_of_sections;
  --heap.total_blocks;
  if (section.contains(address_of(heap.next_block))) heap.next_block = heap.first_block;
  port::unpoison(pointer_to(section.start_addr), section.size);
  heap.shrink_cb(&heap, section.raw_start, section.size);
}

void refresh_largest_free_block(mem_heap_type& heap) {
  heap.largest_free_block = findLargestBlockSize(heap);
  heap.low_mem_cb_called = false;
}

}  // namespace

uint32_t usable_size(const void* start, uint32_t size) {
  const uint32_t skipped = -address_of(start) % kMinChunkSize;
  return size > skipped ? align_down(size - skipped, kMinChunkSize) : 0;
}

void open_section(mem_heap_type& heap, uint32_t index, void* start, uint32_t size) {
  Block* const block = Block::at(align_up(address_of(start), kMinChunkSize));
  const uint32_t usable = usable_size(start, size);
  heap.sections[index] = {
      .start_addr = block->address(), .raw_start = start, .size = usable, .last_block = block};
  heap.total_bytes += usable;
  ++heap.total_blocks;
  ++heap.number_of_sections;

  port::poison(block, usable);
  mem_init_block_header(block, usable, heap);
  block->section_index = static_cast<uint8_t>(index);
  block->set(kBlockFirst | kBlockLast);
  shelve(heap, *block);
}

void release_empty_sections(mem_heap_type& heap) {
  uint32_t unvisited = heap.number_of_sections - 1;
  for (uint32_t index = 1; index < MEM_HEAP_SECTIONS_MAX && unvisited != 0; ++index) {
    const mem_section_type& section = heap.sections[index];
    if (section.start_addr == 0) continue;
    --unvisited;
    if (!is_empty(section) || is_awaited(heap, index)) continue;
    findNRemoveFreeBlockInBINs(heap, *Block::at(section.start_addr));
    mem_heap_remove_section(heap, index);
    refresh_largest_free_block(heap);
  }
}

}  // namespace kandrel::heap

namespace kandrel {

void mem_heap_add_section(mem_heap_type* heap, void* start, uint32_t size, uint32_t flags) {
  using heap::kHeapIs;
  const heap::Operand operand = {"section_start", start};
  heap::require(heap != nullptr, kHeapIs, "heap_ptr", heap, operand);
  const heap::HeapLock lock(*heap);
  heap::require(heap->number_of_sections < MEM_HEAP_SECTIONS_MAX, kHeapIs,
                "heap_ptr->number_of_sections < MEM_HEAP_SECTIONS_MAX", heap, operand);
  const uint32_t index = heap::first_free_slot(*heap);
  heap::require(index != 0, kHeapIs, "sect_index", heap, operand);
  heap::require(heap::usable_size(start, size) >= 2 * kMinChunkSize, kHeapIs,
                "(chunks*kMinChunkSize) >= (2*kMinChunkSize-1)", heap, operand);

  heap::open_section(*heap, index, start, size);
  heap->sections[index].whole = (flags & kSectionWhole) != 0;
  if ((flags & kSectionAwaited) != 0) {
    heap->alloc_section = static_cast<uint16_t>(index);
    ++heap->malloc_in_progress;
  }
  heap::refresh_largest_free_block(*heap);
}

void wosk_heap_update_malloc_in_progress(mem_heap_type* heap, bool raise) {
  heap::require(heap != nullptr, "heap_ptr");
  const heap::HeapLock lock(*heap);
  if (raise) {
    ++heap->malloc_in_progress;
  } else if (heap->malloc_in_progress != 0) {
    --heap->malloc_in_progress;
  }
}

}  // namespace kandrel
