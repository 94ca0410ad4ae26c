// Aligned pointers into a block that may not be split (kSectionWhole). Such a pointer has no header in
// front of it, but a record that leads back to the block.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"
#include "platform/kandrel_heap/src/blocks.h"

namespace kandrel::heap {

struct [[gnu::may_alias]] AlignedRecord {
  static constexpr uint8_t kMarker = 1;

  uint16_t check;
  uint8_t section_index;
  uint8_t marker;
  void* payload;  // the block's ordinary pointer

  static AlignedRecord& before(void* aligned) { return static_cast<AlignedRecord*>(aligned)[-1]; }

  uint16_t check_under(uint16_t key) const {
    return static_cast<uint16_t>(key ^ section_index ^ (marker << 8) ^ fold_halves(address_of(payload)));
  }
};
static_assert(sizeof(AlignedRecord) == 8);

inline void write_aligned_record(const mem_heap_type& heap, Block& block, void* aligned) {
  AlignedRecord& record = AlignedRecord::before(aligned);
  record = {0, block.section_index, AlignedRecord::kMarker, block.payload()};
  record.check = record.check_under(heap.magic_num_align);
}

// In front of an ordinary pointer these bytes name the block's owner, which can be anything. So a
// record must also lie in the section that it names.
inline bool has_aligned_record(const mem_heap_type& heap, void* ptr) {
  const AlignedRecord& record = AlignedRecord::before(ptr);
  if (record.marker != AlignedRecord::kMarker || record.section_index >= MEM_HEAP_SECTIONS_MAX) return false;
  const mem_section_type& section = heap.sections[record.section_index];
  return record.check == record.check_under(heap.magic_num_align) && section.whole &&
         section.contains(address_of(ptr)) && section.contains(address_of(record.payload));
}

// The block of an ordinary or aligned pointer, unchecked.
inline Block& block_behind(const mem_heap_type& heap, void* ptr) {
  // A stale pointer is for the heap's own checks to report.
  port::unpoison(Block::of(ptr), sizeof(Block));
  return *Block::of(has_aligned_record(heap, ptr) ? AlignedRecord::before(ptr).payload : ptr);
}

}  // namespace kandrel::heap
