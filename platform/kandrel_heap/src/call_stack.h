// Who allocated a block and who freed it, read from the chain of stack frames.
//
// Each core operation notes its own frame on entry and hands it down, so what is recorded does not
// depend on how the operation is built. From that frame the return addresses are R0, inside the
// entry point, then R1, inside the entry point's client, and so on.
//
// A call-stack record of depth d fills the last d + 1 words of a block: a check word, then R0 to
// R(d-1), or 0 where the chain ended.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"
#include "platform/kandrel_heap/src/blocks.h"
#include "port/processor.h"

namespace kandrel::heap {

// The frame of a core operation, which must therefore stay out of line.
using Frame = const port::StackFrame*;

[[gnu::always_inline]] inline Frame own_frame() {
  return pointer_to<const port::StackFrame>(port::frame_pointer());
}

inline Frame entry_point_frame(Frame operation) {
  return pointer_to<const port::StackFrame>(operation->caller_frame);
}

// The bytes that the record takes in a block.
constexpr uint64_t call_stack_room(int32_t depth) {
  return depth > 1 ? (uint64_t{1} + static_cast<uint32_t>(depth)) * sizeof(uintptr_t) : 0;
}

// Walks up from `frame` without leaving the thread's stack. With a depth above 1 it stores that many
// return addresses from record[1] on and answers the record; otherwise it answers the return
// address of the `level`th frame, or the last one that it could read.
uintptr_t walk_callstack(Frame frame, int32_t level, int32_t depth, uintptr_t* record);

// Whether the check word is the XOR of the key and the return addresses.
bool integrity_check_on_callstack_header(uint16_t key, const uintptr_t* record, int32_t depth);

// Writes the record at the end of the block and answers its address.
uintptr_t fill_call_stack_record(const mem_heap_type& heap, const Block& block, int32_t depth,
                                 Frame operation);

// R1, or R(level - 1) for a caller level above 1.
inline uintptr_t allocating_caller(const mem_heap_type& heap, Frame operation) {
  if (heap.caller_level <= 1) return entry_point_frame(operation)->return_address();
  return walk_callstack(operation, heap.caller_level, 0, nullptr);
}

// R1, or R(level) for a caller level above 1.
inline uintptr_t releasing_caller(const mem_heap_type& heap, Frame operation) {
  if (heap.caller_level <= 1) return entry_point_frame(operation)->return_address();
  return walk_callstack(entry_point_frame(operation), heap.caller_level, 0, nullptr);
}

// Names the owner in the header of a user pointer, unless that is null.
void memdebug_malloc(void* ptr, uintptr_t caller, uint16_t task_index);

}  // namespace kandrel::heap
