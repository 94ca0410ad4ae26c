// How regions become sections of a core heap, and how emptied ones go back to its owner. The caller
// holds the heap's lock.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"

namespace kandrel::heap {

// What is left of a region once both its ends are on a multiple of 16.
uint32_t usable_size(const void* start, uint32_t size);

// Makes a region the section in a free slot, as one free block.
void open_section(mem_heap_type& heap, uint32_t index, void* start, uint32_t size);

// A heap that is short of large free blocks keeps its emptied sections.
inline bool may_release_sections(const mem_heap_type& heap) {
  return heap.number_of_sections > 1 && heap.shrink_cb != nullptr &&
         heap.largest_free_block > heap.release_threshold;
}

void release_empty_sections(mem_heap_type& heap);

}  // namespace kandrel::heap
