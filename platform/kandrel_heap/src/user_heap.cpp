#include "platform/kandrel_heap/user_heap.h"

#include <algorithm>

#include "platform/kandrel_heap/collector.h"
#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_heap/src/heap_lock.h"
#include "platform/kandrel_heap/src/leaks.h"
#include "platform/kandrel_heap/src/messages.h"
#include "platform/kandrel_heap/src/quarantine.h"
#include "platform/kandrel_process/memory_map.h"

namespace kandrel {
namespace {

static_assert(sizeof(ZEB_mem_stats) == 40 && offsetof(ZEB_mem_heap_info, stats) == 8);

constexpr uint64_t kLargestRecycleThreshold = 32 * kMiB;

// The growth size and the recycle thresholds are one setting, whose halves lie under two locks that are never
// held together. This one comes before both, and keeps two changes from mixing.
constinit Mutex growth_setting_mutex;

// Only for a setter that does not take the core heap's lock: a free takes that one before `heap_lock`.
template <typename Value>
int set_under_heap_lock(const char* caller, int (*setter)(mem_heap_type*, Value), Value value) {
  if (!heaps_ready(caller)) return 0;
  const std::lock_guard guard(uHeap.heap_lock);
  return setter(&uHeap.core, value);
}

// Moves the growth size into the range; `largest` wins where the two contradict each other.
void set_growth(uint64_t smallest, uint64_t largest, uint64_t recycle_low, uint64_t recycle_high) {
  const std::lock_guard setting(growth_setting_mutex);
  {
    const std::lock_guard guard(uHeap.grow_mutex);
    uHeap.grow_size = std::min(largest, std::max(smallest, uHeap.grow_size));
    uHeap.grow_size_override = uHeap.grow_size > kDefaultGrowSize;
  }
  const std::lock_guard guard(uHeap.heap_lock);
  wosk_set_recycle_thresholds(&uHeap.core, recycle_low, recycle_high);
}

Status mem_set_recycle_thresholds(const ZEB_mem_request_record& request) {
  if (!heaps_ready(__func__)) return OBU_SUCCESS;
  const auto [low, high] = request.recycle;
  if (high > kLargestRecycleThreshold || low > high) return OBU_EBADARG;
  set_growth(kDefaultGrowSize, kDefaultGrowSize, low, high);
  return OBU_SUCCESS;
}

Status mem_set_marker(ZEB_mem_request_record& request) {
  if (!heaps_ready(__func__)) return OBU_SUCCESS;
  switch (request.marker.action) {
    case kStartInstance:
      request.marker.instance = heap::wosk_heap_set_instance_num(&uHeap.core);
      return OBU_SUCCESS;
    case kDumpInstance:
      return heap::wosk_get_leaked_blocks_of_instance(&uHeap.core, request.marker.instance);
    default:
      return OBU_ENOTOFFERED;
  }
}

uint16_t current_instance() {
  const heap::HeapLock lock(uHeap.core);
  return uHeap.core.instance_num;
}

}  // namespace

int set_heap_caller_level(uint32_t level) {
  return set_under_heap_lock(__func__, mem_heap_set_caller_level, static_cast<int32_t>(level));
}

int set_heap_uaf_config(const heap_uaf_config_type* config) {
  return set_under_heap_lock(__func__, mem_heap_set_uaf_config, config);
}

int set_leak_detect(uint32_t mode) {
  return heaps_ready(__func__) ? heap::wosk_enable_leak_detect(&uHeap.core, mode) : 0;
}

int set_call_stack_num(uint32_t depth) {
  return heaps_ready(__func__) ? heap::wosk_set_call_stack_num(&uHeap.core, depth) : 0;
}

int enable_heap_uaf(uint32_t on) {
  if (!heaps_ready(__func__)) return 0;
  const int result = set_under_heap_lock(__func__, mem_heap_enable_uaf, on);
  if (heap::mem_enable_uaf(&uHeap.core) != heap::Registration::kDone) {
    LOG_HEAP("UAF Detection enablement failed\n");
  }
  return result;
}

void get_user_heap_stats(uint32_t* used_bytes, uint32_t* free_bytes) {
  if (!heaps_ready(__func__, OnSetUpFailure::kAnswerNothing)) return;
  mem_heap_totals_type totals;
  mem_heap_get_totals(&uHeap.core, &totals);
  *used_bytes = totals.used_bytes;
  *free_bytes = totals.free_bytes;
}

uint16_t kandrel_user_heap_set_marker(uint32_t dump, uint16_t instance) {
  if (dump == 0 && heaps_ready("mem_get_marker_instance") && current_instance() != 0)
    return kFirstLeakInstance;
  ZEB_mem_request_record request = {.type = ZEB_MEM_MARKER};
  request.marker = {.action = dump != 0 ? kDumpInstance : kStartInstance, .instance = instance};
  mem_set_marker(request);
  return request.marker.instance;
}

int kandrel_user_heap_get_block_info(UnloadPhase phase, const char* library, UnloadDump& dump) {
  const heap::LeakMode mode = heap::leak_mode(uHeap.core);
  if (mode == heap::LeakMode::kPerProcess && current_instance() == kFirstLeakInstance) {
    return heap::wosk_get_leaked_blocks(&uHeap.core, phase, "app_end", dump);
  }
  if (mode != heap::LeakMode::kPerLibrary || library == nullptr) return 0;
  return heap::wosk_get_leaked_blocks(&uHeap.core, phase, library, dump);
}

extern "C" {

int ZEB_mem_get_stats(ZEB_mem_stats* stats) {
  if (stats == nullptr) return OBU_EBADARG;
  uint32_t used_bytes = 0;
  uint32_t free_bytes = 0;
  get_user_heap_stats(&used_bytes, &free_bytes);
  const std::lock_guard guard(uHeap.grow_mutex);
  const uint32_t added = uHeap.sections_added;
  *stats = {free_bytes, used_bytes, MEM_HEAP_SECTIONS_MAX - 1 - added, added, uHeap.grow_size};
  return OBU_SUCCESS;
}

int ZEB_mem_get_heap_info(ZEB_mem_heap_info* info) {
  if (info == nullptr) return FAIL_LOGGED(OBU_EBADARG, "Error 0x%x: %s failed", __func__);
  if (info->type == ZEB_MEM_INFO_STATS) return ZEB_mem_get_stats(&info->stats);
  if (info->type != ZEB_MEM_INFO_PEAK)
    return LOG_IF_FAILED(OBU_ENOTOFFERED, "Error 0x%x: %s failed", __func__);
  const heap::HeapLock lock(uHeap.core);
  info->peak_used_bytes = uHeap.core.max_used_bytes;
  return OBU_SUCCESS;
}

int ZEB_mem_request(ZEB_mem_request_record* request) {
  if (request == nullptr) {
    LOG_ERROR("ERROR %s: Invalid parameter", __func__);
    return OBU_EBADARG;
  }
  switch (request->type) {
    case ZEB_MEM_DUMP:
      return heap::wosk_get_all_blocks(&uHeap.core);
    case ZEB_MEM_MARKER:
      return mem_set_marker(*request);
    case ZEB_MEM_MAP_FD:
    case ZEB_MEM_UNMAP_FD:
    case ZEB_MEM_MAP_RTOS:
    case ZEB_MEM_UNMAP_RTOS:
      return kandrel_process_memory_request(request);
    case ZEB_MEM_FD_INFO:
      return kandrel_get_fd_info(request);
    case ZEB_MEM_RECYCLE_THRESHOLDS:
      return mem_set_recycle_thresholds(*request);
    default:
      return OBU_EREFUSED;
  }
}

int ZEB_mem_set_grow_size(uint64_t smallest, uint64_t largest) {
  if (heaps_ready(__func__)) set_growth(smallest, largest, 0, 0);
  return OBU_SUCCESS;
}

int ZEB_mem_set_heap_thresholds(uint32_t low_memory, uint32_t release) {
  const mem_heap_thresholds_type thresholds = {low_memory, release};
  set_under_heap_lock(__func__, mem_heap_set_thresholds, &thresholds);
  return OBU_SUCCESS;
}

int ZEB_mem_heap_objcache_create(uint32_t total, uint32_t largest_block) {
  return heaps_ready(__func__) ? mem_objcache_create(&uHeap.core, total, largest_block) : 0;
}

int ZEB_mem_heap_objcache_delete() { return heaps_ready(__func__) ? mem_objcache_delete(&uHeap.core) : 0; }

}  // extern "C"

}  // namespace kandrel
