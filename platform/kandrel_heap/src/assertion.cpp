/*
 * Reports a failed heap check as a fatal log line and then raises the RTOS's non-fatal exception,
 * which ends the operation. Code that has logged its own fatal line enters at the raise.
 */
#include "platform/kandrel_heap/src/assertion.h"

#include "platform/ZEB_utils/panic.h"
#include "platform/base/log.h"
#include "port/vuro.h"

namespace kandrel::heap {

void heap_assertion_failed(Wording wording, const char* text, const mem_heap_type* heap, const char* operand,
                           uintptr_t value, int line) {
  mark_thread_crashing();
  const unsigned task = vuro_thread_get_id();
  if (heap == nullptr && value == 0) {
    ZEB_debug_v2(ZEB_LOG_FATAL, kCoreSource, line, "In task 0x%x, Assertion %s failed.", task, text);
  } else {
    const char* heap_name = " heap";
    // The format has no space before the name, so kHeapIs brings its own.
    if (wording == kHeapPtrIs) heap_name = heap == nullptr ? "heap 0" : "heap heap_ptr";
    ZEB_debug_v2(ZEB_LOG_FATAL, kCoreSource, line,
                 "In task 0x%x, Assertion %s failed.%s is 0x%x and %s is 0x%x", task, text, heap_name,
                 address_of(heap), operand, value);
  }
  raise_heap_exception();
}

void raise_heap_exception() {
  constexpr int kHeapExceptionCode = 1;
  // Must not return, as the function is declared noreturn.
  vuro_exception_raise_nonfatal(kHeapExceptionCode);
}

}  // namespace kandrel::heap
