// How the quarantine ends the process: over a use after free, or over a fault in its own state.
#pragma once

#include "platform/kandrel_heap/src/blocks.h"

namespace kandrel::heap {

enum class UafError : uint32_t {
  kSlotOutOfRange = 0,
  kInconsistentList = 1,
  kNoHeap = 4,
  kDamagedBlock = 7,
  kBlockTooLarge = 8,
  kBlockTooSmall = 9,
  kNoBlock = 10,
  kNotRegistered = 11,
};

[[noreturn, gnu::cold, gnu::noinline]] void uaf_raise_exception(UafError code);

[[gnu::always_inline]] inline void uaf_require(bool holds, UafError code) {
  if (!holds) uaf_raise_exception(code);
}

enum class UafDumpStep { kOpen = 1, kAdd = 2, kAddAndClose = 3 };

// Works the process's one dump of modified blocks, and answers its descriptor: -1 while it is not open, in
// which case nothing is added. The caller holds the heap's lock.
int wosk_get_uaf_blocks(const mem_heap_type& heap, const Block& block, UafDumpStep step);

}  // namespace kandrel::heap
