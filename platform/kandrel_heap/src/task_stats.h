// Per-task statistics: for each of the first four heaps of the process, the bytes that each thread
// holds and their peak. Threads get records 1 to 255 in the order of their first allocation and
// keep them for good; later threads are charged to no record. The heap's lock guards the records.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"
#include "port/vuro.h"

namespace kandrel {

struct mem_task_record {
  uint32_t held_bytes;
  uint32_t peak_bytes;
  uint32_t thread_id;
  char name[16];
};
static_assert(sizeof(mem_task_record) == 28);

}  // namespace kandrel

namespace kandrel::heap {

inline constexpr uint32_t kTaskRecords = 256;  // record 0 stands for "none"

inline constexpr uint32_t kHeapsWithStats = 4;
inline constexpr uint16_t kNoStatsIndex = kHeapsWithStats;  // of a heap set up after those four
inline constexpr auto kNoTlsKey = static_cast<vuro_tls_key_t>(0xDEADDEAD);

struct HeapStats {
  uint32_t state = 0;
  vuro_tls_key_t key = kNoTlsKey;  // a thread's value is its record index
  uint16_t records_handed_out = 0;
};
extern HeapStats g_memheap_stats[kHeapsWithStats];

enum class StatsResult { kOk = 0, kNoMemory = 1, kBadArgument = 2, kNoKey = 4 };

// Gives a new heap the next statistics area, while there is one.
void attach_task_stats(mem_heap_type& heap);
// Frees an area that memheap_collect_heap_statistics allocated.
void detach_task_stats(mem_heap_type& heap);

// Makes sure that the heap keeps statistics; one without an area gets it from the stack-pool heap. A
// heap without a statistics index has no key, so it keeps none.
StatsResult memheap_collect_heap_statistics(mem_heap_type* heap);
// Points `name` at the name in the thread's record.
StatsResult memheap_get_task_name(const mem_heap_type* heap, uint32_t thread_id, const char** name);

// Null for an index that names no record.
inline mem_task_record* task_record(const mem_heap_type& heap, uint16_t index) {
  const bool exists = heap.task_stats != nullptr && index != 0 && index < kTaskRecords;
  return exists ? &heap.task_stats[index] : nullptr;
}

// Finds the calling thread a record, or answers 0 when none is left. A thread takes over the record of an
// earlier one with the same id.
uint16_t enrol_thread(mem_heap_type& heap);

// Only for a heap that keeps statistics.
inline uint16_t own_task_index(mem_heap_type& heap) {
  const uintptr_t index = address_of(vuro_tls_get_specific(g_memheap_stats[heap.stats_index].key));
  return index != 0 ? static_cast<uint16_t>(index) : enrol_thread(heap);
}

enum class Charge { kAllocation, kRelease };

// An allocation is charged to the calling thread, whose index it stores; a release is credited to
// the index given.
inline void memheap_updatestats(mem_heap_type& heap, uint32_t size, Charge charge, uint16_t& index) {
  if (heap.task_stats == nullptr) return;
  if (charge == Charge::kAllocation) index = own_task_index(heap);
  mem_task_record* const record = task_record(heap, index);
  if (record == nullptr) return;
  if (charge == Charge::kRelease) {
    record->held_bytes -= size;
    return;
  }
  record->held_bytes += size;
  if (record->held_bytes > record->peak_bytes) record->peak_bytes = record->held_bytes;
}

}  // namespace kandrel::heap
