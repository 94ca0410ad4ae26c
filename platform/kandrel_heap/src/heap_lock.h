// The lock of one core heap, taken through its two callbacks.
#pragma once

#include "platform/kandrel_heap/core_heap.h"
#include "platform/kandrel_heap/src/assertion.h"

namespace kandrel::heap {

inline void require_osal(int result, const mem_heap_type* heap, Operand operand = {}) {
  require(result == OSAL_SUCCESS, kHeapIs, "ret_value == OSAL_SUCCESS", heap, operand);
}

// The default callbacks: the heap's recursive critical section.
inline void mem_heap_enter_crit_sect(mem_heap_type* heap) {
  require_osal(osal_enter_crit_sect(&heap->crit_sect), heap);
}
inline void mem_heap_leave_crit_sect(mem_heap_type* heap) {
  require_osal(osal_exit_crit_sect(&heap->crit_sect), heap);
}

class [[nodiscard]] HeapLock {
 public:
  explicit HeapLock(mem_heap_type& heap) : heap_(heap) { call<mem_heap_enter_crit_sect>(heap_.lock_fn); }
  ~HeapLock() { call<mem_heap_leave_crit_sect>(heap_.unlock_fn); }
  HeapLock(const HeapLock&) = delete;
  HeapLock& operator=(const HeapLock&) = delete;

 private:
  // Calling the default by name lets it be inlined, which every allocation and release gains from.
  template <mem_heap_lock_fn Default>
  void call(mem_heap_lock_fn callback) {
    if (callback == Default) {
      Default(&heap_);
    } else if (callback != nullptr) {
      callback(&heap_);
    }
  }

  mem_heap_type& heap_;
};

}  // namespace kandrel::heap
