// A core heap of a test's own, over regions from the host's allocator.
#pragma once

#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kandrel_heap/core_settings.h"
#include "platform/kandrel_heap/core_walk.h"

namespace kandrel::test {

inline mem_block_header_type& header(void* ptr) { return *mem_block_header_type::of(ptr); }

inline bool is_filled_with(const void* ptr, uint8_t byte, size_t size) {
  const auto* const bytes = static_cast<const uint8_t*>(ptr);
  return size == 0 || (bytes[0] == byte && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

// Never torn down, since most tests end with blocks in use; its regions outlive it for the same reason.
class TestHeap {
 public:
  explicit TestHeap(uint32_t size = 4096, uint32_t misalignment = 0) {
    mem_init_heap(heap_, region(size + misalignment) + misalignment, size, nullptr);
  }

  // Aligned to a page.
  static uint8_t* region(uint32_t size) {
    return static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) & ~4095U));
  }

  operator mem_heap_type*() const { return heap_; }
  mem_heap_type* operator->() const { return heap_; }

  void* malloc(uint32_t size) const { return mem_malloc(heap_, size); }
  void* realloc(void* ptr, uint32_t size) const { return mem_realloc(heap_, ptr, size); }
  void free(void* ptr) const { mem_free(heap_, ptr); }

  uint8_t* add_section(uint32_t size, uint32_t flags = 0) const {
    uint8_t* const start = region(size);
    mem_heap_add_section(heap_, start, size, flags);
    return start;
  }

  // Also asserts that the heap's counters agree with its blocks.
  mem_heap_totals_type totals() const {
    mem_heap_totals_type result;
    mem_heap_get_totals(heap_, &result);
    return result;
  }

  // Such as "U32 F64 | C48": used, free and cached blocks with their sizes, and a bar between sections.
  std::string layout() const {
    totals();
    std::string text;
    mem_heap_block_iterator_type iterator;
    mem_heap_block_iterator_init(&iterator, heap_);
    for (mem_block_header_type block; mem_heap_block_iterator_next(&iterator, &block, false);) {
      if (!text.empty()) text += (block.flags & 0x10) != 0 ? " | " : " ";
      text += (block.flags & 0x20) != 0 ? 'F' : (block.flags & 0x80) != 0 ? 'C' : 'U';
      text += std::to_string(block.forw_offset);
    }
    return text;
  }

 private:
  mem_heap_type* const heap_ = new mem_heap_type{};
};

}  // namespace kandrel::test
