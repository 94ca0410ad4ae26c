// Walking a core heap block by block, and the totals and queries built on that. Every step checks
// the guard of the block that it reaches.
//
// The caller of a single step holds the heap's lock; the calls that make a whole walk take it.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"

namespace kandrel {

struct mem_heap_block_iterator_type {
  mem_heap_type* mAllocator;
  mem_block_header_type* mBlock;  // the block reached; null before the first step
};

// A run of adjacent free blocks counts as one block. Cached and quarantined blocks count as used.
struct mem_heap_totals_type {
  uint32_t total_physical_bytes;  // header, used, free and pad bytes together
  uint32_t current_block_count;
  uint32_t used_block_count;
  uint32_t header_bytes;
  uint32_t used_bytes;
  uint32_t free_bytes;
  uint32_t pad_bytes;
  uint32_t largest_free_bytes;
  uint32_t max_used_bytes;
  uint32_t max_request_size;
};

struct mem_heap_alloc_info_type {
  const mem_block_header_type* block;
  uint32_t size;
  uintptr_t caller;
};

// The bytes that a free block offers or a used one was asked for. `block` may be a copy.
uint32_t mem_get_block_logical_size(const mem_block_header_type* block, const mem_heap_type* heap);
// The logical size of the block behind a user pointer; 0 for null.
uint32_t mem_get_block_size(const mem_heap_type* heap, void* ptr);

// After the last block of a section comes that section's first block or, with `into_next_section`,
// the first block of the very next slot if that is in use.
mem_block_header_type* mem_get_next_block(const mem_heap_type* heap, const mem_block_header_type* block,
                                          bool into_next_section);

void mem_heap_block_iterator_init(mem_heap_block_iterator_type* iterator, mem_heap_type* heap);
void mem_heap_block_iterator_reset(mem_heap_block_iterator_type* iterator);
// Copies the next header, section by section in slot order; at the end clears the copy and answers
// false. With `join_free_runs` the copy of a free block also covers the free blocks that follow it.
bool mem_heap_block_iterator_next(mem_heap_block_iterator_type* iterator, mem_block_header_type* copy,
                                  bool join_free_runs);

// Adds up all blocks and asserts that the result agrees with the heap's counters.
void mem_heap_get_totals(mem_heap_type* heap, mem_heap_totals_type* totals);
// The logical sizes of the `count` largest free blocks, in no order; spare entries are 0.
void mem_heap_get_freeblock_info(mem_heap_type* heap, uint32_t count, uint32_t* sizes);
// The first `count` used blocks; spare records are 0.
void mem_heap_get_alloc_info(mem_heap_type* heap, uint32_t count, mem_heap_alloc_info_type* records);

// Moves the rover through its section to a free block of at least `size` bytes, which stays in its
// bin; null when there is none. It looks at one block fewer than the heap has, so never at the block
// that the rover reaches last.
mem_block_header_type* mem_find_free_block(mem_heap_type* heap, uint32_t size);

// Both answer 0 for a null heap; the second includes the headers.
uint32_t mem_heap_used(const mem_heap_type* heap);
uint32_t mem_heap_consumed(const mem_heap_type* heap);
constexpr uint32_t mem_heap_overhead() { return kBlockHeaderSize; }
constexpr uint32_t mem_heap_get_chunk_size() { return kMinChunkSize; }

}  // namespace kandrel
