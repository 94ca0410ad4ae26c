// What all core heaps of the process share: the table of heaps that are set up, and its lock.
#pragma once

#include <cstdint>

#include "platform/base/mutex.h"
#include "platform/kandrel_heap/core_heap.h"
#include "platform/kandrel_heap/src/assertion.h"

namespace kandrel::heap {

// Guards the slot tables, the free log and the quarantine's registry.
extern PiMutex global_lock;

// The magic word of each slot; a heap holds a copy of its own.
extern uint32_t magic_num[MAX_HEAP_INIT];

inline bool magic_matches(const mem_heap_type& heap) {
  return heap.magic_num_index < MAX_HEAP_INIT && heap.magic_num == magic_num[heap.magic_num_index];
}

inline bool is_set_up(const mem_heap_type& heap) { return heap.magic_num != 0 && magic_matches(heap); }

inline void require_magic(const mem_heap_type& heap, Wording wording, Operand operand = {}) {
  require(magic_matches(heap), wording, "heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index]", &heap,
          operand);
}

}  // namespace kandrel::heap
