// Leak tracking. Every used block carries the instance number of its time and its callers, so a dump can pick
// the blocks since a marker, or those of one library.
//
// A dump holds the heap's lock while it walks the blocks and writes their records.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"
#include "platform/kandrel_heap/user_heap.h"

namespace kandrel::heap {

enum class LeakMode : uint8_t { kOff, kPerLibrary, kPerProcess };

LeakMode leak_mode(const mem_heap_type& heap);

// These take the heap's lock. The first refuses anything but the numbers of the two modes.
int wosk_enable_leak_detect(mem_heap_type* heap, uint32_t mode);
int wosk_set_call_stack_num(mem_heap_type* heap, uint32_t depth);
// Starts the next instance and answers its number.
uint16_t wosk_heap_set_instance_num(mem_heap_type* heap);

// What the dumps answer.
inline constexpr int kDumpWritten = 0;
inline constexpr int kNoDump = 1;
inline constexpr int kNoMemoryForDump = 2;

// The header before a library's unload and, per library, the blocks that it has left after it.
int wosk_get_leaked_blocks(mem_heap_type* heap, UnloadPhase phase, const char* library, UnloadDump& dump);
// The used blocks of that instance and the later ones. The first instance is dumped only per process.
int wosk_get_leaked_blocks_of_instance(mem_heap_type* heap, uint16_t instance);
int wosk_get_all_blocks(mem_heap_type* heap);

}  // namespace kandrel::heap
