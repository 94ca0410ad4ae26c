// The use-after-free quarantine. A freed block of a registered heap stays allocated for a while, sealed with
// a CRC. The heap's monitor thread checks the seals, and really frees the oldest blocks when there are too
// many. A broken seal ends in a dump file and the non-fatal exception.
//
//   | header, whose last word links to the next block | CRC | the bytes that the CRC covers |
//
// The heap's own lock guards its quarantine; the monitor holds it for each whole verification and release.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"
#include "platform/kandrel_heap/src/blocks.h"

namespace kandrel::heap {

inline constexpr uint8_t kUafRegistered = 1;  // in `uaf_index`

inline bool has_quarantine(const mem_heap_type& heap) { return (heap.uaf_index & kUafRegistered) != 0; }

enum class Registration { kDone = 0, kRefused = 1, kDoneBefore = 2 };

// Refused while the heap's detection flag is clear, and for a ninth heap.
Registration mem_enable_uaf(mem_heap_type* heap);
// Ends the monitor and frees what is kept. Nobody else may use the heap, and the caller holds no lock.
void end_quarantine(mem_heap_type& heap);

// The rest is for a registered heap whose lock the caller holds.

// False while the quarantine is paused.
bool uaf_try_add_node(mem_heap_type* heap);
// Answers whether the block is kept, in which case the caller must not free it.
bool uaf_add_node_to_quarantine(mem_heap_type* heap, Block* block);
void uaf_pause_quarantine(mem_heap_type* heap);
void uaf_resume_quarantine(mem_heap_type* heap);

// A kept block passes for a used one in all other checks. Walks the quarantine.
void require_not_quarantined(mem_heap_type& heap, const Block& block);

// Frees the oldest blocks until the heap has a free one of `size` bytes. False when none was kept.
bool uaf_remove_node_from_quarantine(mem_heap_type* heap, uint32_t size);

}  // namespace kandrel::heap
