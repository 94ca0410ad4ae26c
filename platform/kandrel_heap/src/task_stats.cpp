#include "platform/kandrel_heap/src/task_stats.h"

#include <mutex>
#include <utility>

#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/src/registry.h"
#include "port/vuro.h"

namespace kandrel::heap {

constinit HeapStats g_memheap_stats[kHeapsWithStats];

namespace {

constexpr uint32_t kThreadIdMask = 0xFFF;
constexpr uint32_t kTrackedThreadIds = 1024;

constexpr uint32_t kKeyCreationFailed = 1 << 0;
constexpr uint32_t kKeyStoreFailed = 1 << 1;
constexpr uint32_t kSawNewThread = 1 << 2;

constinit uint32_t g_heapstats_indx = 0;
constinit mem_task_record wosk_heap_task_stats[kHeapsWithStats][kTaskRecords] = {};
constinit uint32_t memheap_tid_to_tls[kHeapsWithStats][kTrackedThreadIds] = {};

// Where the thread's record index is entered; null for an id beyond the table.
uint32_t* index_entry(const mem_heap_type& heap, uint32_t thread_id) {
  const uint32_t position = thread_id & kThreadIdMask;
  return position < kTrackedThreadIds ? &memheap_tid_to_tls[heap.stats_index][position] : nullptr;
}

uint16_t hand_out_record(HeapStats& stats) {
  const uint16_t index = stats.records_handed_out + 1;
  if (index >= kTaskRecords) return 0;
  stats.records_handed_out = index;
  return index;
}

}  // namespace

uint16_t enrol_thread(mem_heap_type& heap) {
  HeapStats& stats = g_memheap_stats[heap.stats_index];
  stats.state |= kSawNewThread;
  const uint32_t thread_id = vuro_thread_get_id();
  uint32_t* const entry = index_entry(heap, thread_id);
  const uint32_t index = entry != nullptr && *entry != 0 ? *entry : hand_out_record(stats);
  if (index == 0) return 0;
  if (vuro_tls_set_specific(stats.key, reinterpret_cast<void*>(index)) != VURO_OK) {
    stats.state |= kKeyStoreFailed;
    return 0;
  }
  mem_task_record& record = heap.task_stats[index];
  vuro_thread_get_name(record.name, sizeof(record.name));
  if (thread_id != 0) record.thread_id = thread_id;
  if (entry != nullptr) *entry = index;
  return static_cast<uint16_t>(index);
}

void attach_task_stats(mem_heap_type& heap) {
  const std::lock_guard guard(global_lock);
  if (g_heapstats_indx == kHeapsWithStats) {
    heap.stats_index = kNoStatsIndex;
    return;
  }
  heap.stats_index = static_cast<uint16_t>(g_heapstats_indx++);
  HeapStats& stats = g_memheap_stats[heap.stats_index];
  if (vuro_tls_create_key(&stats.key, nullptr) == VURO_OK) {
    heap.task_stats = wosk_heap_task_stats[heap.stats_index];
  } else {
    stats.state |= kKeyCreationFailed;
  }
}

void detach_task_stats(mem_heap_type& heap) {
  mem_task_record* const area = std::exchange(heap.task_stats, nullptr);
  if (area != nullptr && area != wosk_heap_task_stats[heap.stats_index]) __wrap_free(area);
}

StatsResult memheap_collect_heap_statistics(mem_heap_type* heap) {
  if (heap == nullptr) return StatsResult::kBadArgument;
  if (heap->stats_index == kNoStatsIndex) return StatsResult::kNoKey;
  const HeapStats& stats = g_memheap_stats[heap->stats_index];
  if (stats.key == kNoTlsKey || (stats.state & kKeyCreationFailed) != 0) return StatsResult::kNoKey;
  if (heap->task_stats != nullptr) return StatsResult::kOk;
  heap->task_stats = static_cast<mem_task_record*>(__wrap_calloc(kTaskRecords, sizeof(mem_task_record)));
  return heap->task_stats != nullptr ? StatsResult::kOk : StatsResult::kNoMemory;
}

StatsResult memheap_get_task_name(const mem_heap_type* heap, uint32_t thread_id, const char** name) {
  if (name == nullptr || heap == nullptr || heap->task_stats == nullptr) {
    return StatsResult::kBadArgument;
  }
  const uint32_t* const entry = index_entry(*heap, thread_id);
  if (entry == nullptr) return StatsResult::kBadArgument;
  *name = heap->task_stats[*entry].name;
  return StatsResult::kOk;
}

}  // namespace kandrel::heap
