// The heap assertion: what a core heap does about damage. It logs a fatal line and raises the
// non-fatal exception, with whatever locks the thread holds, and never returns.
//
// People search their logs for these lines, so the caller spells out the text of each check.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"

namespace kandrel::heap {

// The two ways in which the line goes on after "In task 0x.., Assertion TEXT failed.".
enum Wording {
  kHeapIs,     // " heap is 0x.. and OPERAND is 0x.."
  kHeapPtrIs,  // "heap heap_ptr is 0x.. and OPERAND is 0x.."
};

// The one value that the line shows beside the heap.
struct Operand {
  constexpr Operand() = default;
  constexpr Operand(const char* text, uintptr_t number) : name(text), value(number) {}
  Operand(const char* text, const void* pointer) : name(text), value(address_of(pointer)) {}

  const char* name = "0";
  uintptr_t value = 0;
};

// The line leaves the values out when the heap and the operand are both 0.
[[noreturn, gnu::cold]] void heap_assertion_failed(Wording wording, const char* text,
                                                   const mem_heap_type* heap, const char* operand,
                                                   uintptr_t value, int line);
// Ends the operation after a fatal line of the caller's own.
[[noreturn, gnu::cold]] void raise_heap_exception();

[[gnu::always_inline]] inline void require(bool holds, Wording wording, const char* text,
                                           const mem_heap_type* heap, Operand operand = {},
                                           int line = __builtin_LINE()) {
  if (!holds) heap_assertion_failed(wording, text, heap, operand.name, operand.value, line);
}

[[gnu::always_inline]] inline void require(bool holds, const char* text, int line = __builtin_LINE()) {
  require(holds, kHeapIs, text, nullptr, {}, line);
}

// The source name of the core heap's log lines.
inline constexpr char kCoreSource[] = "wosk_heap";

}  // namespace kandrel::heap
