// The layout of a heap block: a section of a heap is a chain of blocks, each a multiple of 16 bytes
// and each led by a guarded header. Heap dumps and process dumps rely on this layout.
//
//   used  | header | caller's bytes        | padding, call-stack record if one is kept |
//   free  | header | who freed it | ...                      | footer (if there is room) |
#pragma once

#include <cstddef>
#include <cstdint>

namespace kandrel {

inline constexpr uint32_t kMinChunkSize = 16;  // granule of every block size and address
inline constexpr uint32_t kBlockHeaderSize = 16;

// Bits of mem_block_header_type::flags.
inline constexpr uint8_t kBlockPaddingMask = 0x0F;  // bytes between the request's and the block's end
inline constexpr uint8_t kBlockFirst = 0x10;        // first block of its section
inline constexpr uint8_t kBlockFree = 0x20;
inline constexpr uint8_t kBlockLast = 0x40;    // last block of its section
inline constexpr uint8_t kBlockCached = 0x80;  // parked in the object cache; still counts as used

// The XOR of a word's two halves, from which all guards are made.
constexpr uint16_t fold_halves(uint32_t word) { return static_cast<uint16_t>(word ^ (word >> 16)); }

struct [[gnu::may_alias]] mem_block_header_type {
  struct Links {
    mem_block_header_type* nextPtr;
    mem_block_header_type* prevPtr;
  };
  struct Owner {
    uintptr_t caller;     // a return address, or the address of the block's call-stack record
    uint16_t task_index;  // the task record charged for the block; 0 for none
    uint16_t instance;    // the leak-tracking instance at the time of the allocation
  };

  uint16_t guard;
  uint8_t section_index;
  uint8_t flags;
  uint32_t forw_offset;  // the size of the block, header included
  union {
    Links links;  // of a free or cached block
    Owner owner;  // of a block in use
  };

  bool has(uint8_t flag) const { return (flags & flag) != 0; }
  void set(uint8_t bits) { flags |= bits; }
  void clear(uint8_t bits) { flags &= static_cast<uint8_t>(~bits); }

  uint32_t padding() const { return flags & kBlockPaddingMask; }
  void set_padding(uint32_t bytes) {
    clear(kBlockPaddingMask);
    set(static_cast<uint8_t>(bytes));
  }

  uint32_t payload_size() const { return forw_offset - kBlockHeaderSize; }
  // What a used block counts for in the heap's `used_bytes`.
  uint32_t used_size() const { return payload_size() - padding(); }

  uintptr_t address() const { return reinterpret_cast<uintptr_t>(this); }
  uintptr_t end() const { return address() + forw_offset; }
  void* payload() { return this + 1; }

  static mem_block_header_type* at(uintptr_t address) {
    return reinterpret_cast<mem_block_header_type*>(address);
  }
  static mem_block_header_type* of(void* payload) {
    return at(reinterpret_cast<uintptr_t>(payload) - kBlockHeaderSize);
  }

  // The guard that the header must carry under the heap's key. `prevPtr` is not covered.
  uint16_t used_guard(uint16_t key) const {
    return static_cast<uint16_t>(key ^ section_index ^ (flags << 8) ^ fold_halves(forw_offset));
  }
  uint16_t free_guard(uint16_t key) const {
    return used_guard(key) ^ fold_halves(reinterpret_cast<uintptr_t>(links.nextPtr));
  }
};
static_assert(sizeof(mem_block_header_type) == kBlockHeaderSize);
static_assert(offsetof(mem_block_header_type, flags) == 3);
static_assert(offsetof(mem_block_header_type, owner.instance) == 14);

// Ends a free block of more than 16 bytes, so that the block after it can find its header.
struct [[gnu::may_alias]] mem_block_footer_type {
  uint32_t magic_before;
  uint32_t forw_offset;
  uint32_t magic_after[2];
};
static_assert(sizeof(mem_block_footer_type) == kMinChunkSize);

}  // namespace kandrel
