// The bins: a core heap's free blocks in 3584 lists by size, under a two-level bitmap of the lists
// that hold a block. Adding and removing take constant time, and a search takes two bit scans.
//
// Below 32 KB each bin holds one size. Above, each power of two of (size - 30 KB) is cut into 64
// bins of equal width. The caller holds the heap's lock. All is inline for the sake of the
// allocation and release paths.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"
#include "platform/kandrel_heap/src/assertion.h"
#include "platform/kandrel_heap/src/blocks.h"

namespace kandrel::heap {

inline constexpr uint32_t kExactBins = 2048;
inline constexpr uint32_t kExactSizeLimit = kExactBins * kMinChunkSize;
inline constexpr int kFirstPower = 11;  // of the first group after the exact bins
inline constexpr int kGroupBits = 6;
inline constexpr uint32_t kSizeBias = kExactSizeLimit - (1U << kFirstPower);
inline constexpr int kNoBin = -1;
static_assert(kBinsPerGroup == 1U << kGroupBits);

constexpr uint32_t memheap_find_bin(uint32_t size) {
  if (size < kExactSizeLimit) return size / kMinChunkSize;
  const uint32_t biased = size - kSizeBias;
  const uint32_t power = std::bit_width(biased) - 1;
  const uint32_t step = (biased >> (power - kGroupBits)) % kBinsPerGroup;
  return kExactBins + (power - kFirstPower) * kBinsPerGroup + step;
}

// The smallest size that a bin holds.
constexpr uint32_t size_class(uint32_t bin) {
  if (bin < kExactBins) return bin * kMinChunkSize;
  const uint32_t power = (bin - kExactBins) / kBinsPerGroup + kFirstPower;
  return kSizeBias + ((kBinsPerGroup + bin % kBinsPerGroup) << (power - kGroupBits));
}

// Of a nonzero word. By halves, since a 64-bit scan is a library call on a 32-bit processor.
constexpr uint32_t lowest_bit(uint64_t word) {
  const auto low = static_cast<uint32_t>(word);
  return low != 0 ? std::countr_zero(low) : 32 + std::countr_zero(static_cast<uint32_t>(word >> 32));
}
constexpr uint32_t highest_bit(uint64_t word) { return std::bit_width(word) - 1; }

constexpr uint64_t bit(uint32_t position) { return uint64_t{1} << position; }
constexpr uint64_t bits_from(uint32_t position) { return ~uint64_t{0} << position; }

inline void bin_active(mem_heap_type& heap, uint32_t bin) {
  heap.bin_bitmap[bin / kBinsPerGroup] |= bit(bin % kBinsPerGroup);
  heap.bin_bitmap_top |= bit(bin / kBinsPerGroup);
}

inline void bin_deactive(mem_heap_type& heap, uint32_t bin) {
  uint64_t& group = heap.bin_bitmap[bin / kBinsPerGroup];
  group &= ~bit(bin % kBinsPerGroup);
  if (group == 0) heap.bin_bitmap_top &= ~bit(bin / kBinsPerGroup);
}

// The lowest bin from `bin` up that holds a block, or kNoBin.
inline int memheap_find_alloc_bin(const mem_heap_type& heap, uint32_t bin) {
  uint32_t group = bin / kBinsPerGroup;
  uint64_t bins = heap.bin_bitmap[group] & bits_from(bin % kBinsPerGroup);
  if (bins == 0) {
    const uint64_t groups = heap.bin_bitmap_top & bits_from(group + 1);
    if (groups == 0) return kNoBin;
    group = lowest_bit(groups);
    bins = heap.bin_bitmap[group];
  }
  return static_cast<int>(group * kBinsPerGroup + lowest_bit(bins));
}

// The size class of the largest free block: exact below 32 KB, up to one bin too low above.
inline uint32_t findLargestBlockSize(const mem_heap_type& heap) {
  if (heap.bin_bitmap_top == 0) return 0;
  const uint32_t group = highest_bit(heap.bin_bitmap_top);
  return size_class(group * kBinsPerGroup + highest_bit(heap.bin_bitmap[group]));
}

// Checks a list link before it is written through; a null link is sound.
inline void require_link(const mem_heap_type& heap, const Block* link, Wording wording, const char* text,
                         const char* name) {
  require(link == nullptr || starts_in_section(heap, *link), wording, text, &heap, {name, link});
}

// For the object cache's lists too.
inline void push_front(mem_bin_type& list, Block& block) {
  block.links = {.nextPtr = list.firstNode, .prevPtr = nullptr};
  if (list.firstNode != nullptr) list.firstNode->links.prevPtr = &block;
  list.firstNode = &block;
  ++list.count;
}

// The block's own guard is left to the caller.
inline void memheap_addNodeToBin(mem_heap_type& heap, Block& block) {
  const uint32_t bin = memheap_find_bin(block.forw_offset);
  require(bin < MEMHEAP2_BIN_COUNT, kHeapIs, "(binNo < MEMHEAP2_BIN_COUNT)", &heap, {"binNo", bin});
  mem_bin_type& list = heap.bins[bin];
  require_link(heap, list.firstNode, kHeapIs,
               "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(binToUpdate->firstNode), heap_ptr)",
               "binToUpdate->firstNode");
  if (list.firstNode == nullptr) bin_active(heap, bin);
  push_front(list, block);
  block.clear(kBlockCached);
}

// Completes a free block: bin, footer and guard.
inline void shelve(mem_heap_type& heap, Block& block) {
  memheap_addNodeToBin(heap, block);
  memheap_copy_frd_offset_at_end(block, heap);
  seal_free(heap, block);
}

// Takes a block whose links have been checked out of its bin. The block before it gets a new guard,
// which would hide damage done to it.
inline void unlink(mem_heap_type& heap, uint32_t bin, Block& block) {
  const auto [next, previous] = block.links;
  mem_bin_type& list = heap.bins[bin];
  if (next != nullptr) next->links.prevPtr = previous;
  if (previous != nullptr) {
    require_free_guard(heap, *previous, kHeapPtrIs);
    previous->links.nextPtr = next;
    seal_free(heap, *previous);
  }
  if (list.firstNode == &block) list.firstNode = next;
  if (--list.count == 0) {
    list.firstNode = nullptr;
    bin_deactive(heap, bin);
  }
  block.links = {};
}

// Takes the given free block out of its bin.
inline void findNRemoveFreeBlockInBINs(mem_heap_type& heap, Block& block) {
  require_link(heap, block.links.nextPtr, kHeapPtrIs,
               "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(temp->nextPtr), heap_ptr)", "temp->nextPtr");
  require_link(heap, block.links.prevPtr, kHeapPtrIs,
               "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(temp->prevPtr), heap_ptr)", "temp->prevPtr");
  unlink(heap, memheap_find_bin(block.forw_offset), block);
}

inline void require_list_head(const mem_heap_type& heap, const Block* head) {
  require_link(heap, head, kHeapPtrIs,
               "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(binToSearch->firstNode), heap_ptr)",
               "binToSearch->firstNode");
}

inline Block* take_newest(mem_heap_type& heap, uint32_t bin) {
  Block& block = *heap.bins[bin].firstNode;
  require_free_guard(heap, block, kHeapPtrIs);
  require_list_head(heap, block.links.nextPtr);
  block.links.prevPtr = nullptr;  // no guard covers it, so it is not to be trusted
  unlink(heap, bin, block);
  block.clear(kBlockCached);
  return &block;
}

inline Block* take_first_fit(mem_heap_type& heap, uint32_t bin, uint32_t size) {
  for (Block* block = heap.bins[bin].firstNode; block != nullptr; block = block->links.nextPtr) {
    require_link(heap, block, kHeapPtrIs, "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)temp, heap_ptr)",
                 "temp");
    require_free_guard(heap, *block, kHeapPtrIs);
    if (block->forw_offset >= size) {
      findNRemoveFreeBlockInBINs(heap, *block);
      return block;
    }
  }
  return nullptr;
}

// Takes out a free block of at least `size` bytes, or answers null: the newest of the lowest bin in
// which every block fits, and only without such a bin the first fit in the bin around `size`.
inline Block* findNRemoveFreeBlockInBINs(mem_heap_type& heap, uint32_t size) {
  const uint32_t own_bin = memheap_find_bin(size);
  const bool inside_bin = size_class(own_bin) < size;
  const int bin = memheap_find_alloc_bin(heap, inside_bin ? own_bin + 1 : own_bin);
  if (bin != kNoBin) return take_newest(heap, static_cast<uint32_t>(bin));
  return inside_bin ? take_first_fit(heap, own_bin, size) : nullptr;
}

}  // namespace kandrel::heap
