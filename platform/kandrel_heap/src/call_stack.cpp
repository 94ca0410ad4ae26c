/*
 * Follows the saved frame links up the thread's stack to find return addresses, and stores them
 * with a check word in the last words of a block. The record is sealed with an XOR that the
 * integrity check later repeats, so both need the same key and depth.
 */
#include "platform/kandrel_heap/src/call_stack.h"

#include <algorithm>

namespace kandrel::heap {
namespace {

uintptr_t check_word(uint16_t key, const uintptr_t* record, int32_t depth) {
  uintptr_t check = key;
  for (int32_t i = 1; i <= depth; ++i) check ^= record[i];
  return check;
}

}  // namespace

uintptr_t walk_callstack(Frame frame, int32_t level, int32_t depth, uintptr_t* record) {
  const bool recording = depth > 1;
  uintptr_t reached = address_of(__builtin_return_address(0));
  uintptr_t position = address_of(frame);
  for (int32_t step = 0; step < std::max(level, depth); ++step) {
    const auto current = port::read_own_frame(position);
    if (!current) break;
    reached = current->return_address();
    if (recording && step < depth) record[step + 1] = reached;
    // A frame that names itself as its caller ends the chain.
    if (current->caller_frame == position) break;
    position = current->caller_frame;
  }
  return recording ? address_of(record) : reached;
}

bool integrity_check_on_callstack_header(uint16_t key, const uintptr_t* record, int32_t depth) {
  return record[0] == check_word(key, record, depth);
}

uintptr_t fill_call_stack_record(const mem_heap_type& heap, const Block& block, int32_t depth,
                                 Frame operation) {
  auto* const record = pointer_to<uintptr_t>(block.end() - static_cast<uint32_t>(call_stack_room(depth)));
  // The walk may end early while the check word covers all `depth` words, so the unreached ones
  // must be 0. A depth of 4 clears five words. The depth must be above 1, since otherwise the room
  // is 0 and the record would start at the block's end.
  std::fill_n(record, depth + 1, 0);
  walk_callstack(operation, heap.caller_level, depth, record);
  record[0] = check_word(heap.magic_num_used, record, depth);
  return address_of(record);
}

void memdebug_malloc(void* ptr, uintptr_t caller, uint16_t task_index) {
  if (ptr == nullptr) return;
  Block::Owner& owner = Block::of(ptr)->owner;
  owner.caller = caller;
  owner.task_index = task_index;
}

}  // namespace kandrel::heap
