#include "platform/kandrel_heap/collector.h"

#include <kandrel/fatal.h>

#include <utility>

#include "platform/base/scope.h"
#include "platform/base/thread.h"
#include "platform/kandrel_heap/growth.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/src/messages.h"
#include "platform/kandrel_heap/src/page_records.h"
#include "platform/kandrel_heap/src/parked_regions.h"
#include "platform/kandrel_process/process_state.h"
#include "port/apps/apps_mem.h"

namespace kandrel {
namespace {

constexpr uint32_t kStackSize = 4 * kKiB;
constexpr uint32_t kStackAlignment = 8;
constexpr uint16_t kPriority = 192;

// The steps of a round run with `heap_lock` held, and let go of it to block.

// Answers a copy of the record, which is freed. Nobody is left to hear of a failure.
mem_gc_node_type unmap_region(mem_heap_instance_type& instance, mem_gc_node_type& parked) {
  parked.unlink();
  const Unlocked unmapping(instance.heap_lock);
  const RpcPtr<mem_gc_node_type> region(&parked);
  if (region->kind == RegionKind::kLoaderPages) {
    heap::__kandrel_sys_munmap(region->address, region->size);
  } else {
    __kandrel_sys_munmap2(region->address, region->size, kAppsMemHeapPages);
  }
  return *region;
}

void release_all(mem_heap_instance_type& instance) {
  while (mem_gc_node_type* region = instance.gc_list.front()) unmap_region(instance, *region);
}

// The largest go first, since that takes the fewest calls; the order does not matter when all must go.
void release_surplus(mem_heap_instance_type& instance) {
  while (instance.gc_bytes > instance.core.recycle_hi && !instance.gc_list.empty()) {
    mem_gc_node_type* region =
        instance.core.recycle_hi == 0 ? instance.gc_list.front() : heap::largest_parked(instance);
    heap::count_out(instance, unmap_region(instance, *region));
  }
}

uint32_t section_count(mem_heap_instance_type& instance) {
  return std::atomic_ref(instance.core.number_of_sections).load(std::memory_order_relaxed);
}

uint32_t size_to_map_ahead(mem_heap_instance_type& instance) {
  const std::lock_guard guard(instance.grow_mutex);
  return region_size(instance, section_count(instance), 0);
}

bool park_new_region(mem_heap_instance_type& instance) {
  const Unlocked mapping(instance.heap_lock);
  const uint32_t size = size_to_map_ahead(instance);
  const uintptr_t address = __kandrel_sys_mmap2(&instance, size);
  if (address == kMapFailed) return false;
  if (add_gc_node(&instance, address, size, RegionKind::kHeap) == OBU_SUCCESS) return true;
  __kandrel_sys_munmap2(address, size, kAppsMemHeapPages);
  return false;
}

// A heap that has never grown gets no reserve. After a failure the next wake-up tries again.
void map_ahead(mem_heap_instance_type& instance) {
  while (instance.core.recycle_lo > instance.gc_bytes && section_count(instance) > 1) {
    if (!park_new_region(instance)) return;
  }
}

// A round that did both could go on for ever when the thresholds are less than a region apart.
void balance(mem_heap_instance_type& instance) {
  if (instance.mem_heap_init != HeapState::kReady) return;
  if (instance.gc_bytes > instance.core.recycle_hi) {
    release_surplus(instance);
  } else {
    map_ahead(instance);
  }
}

void collect(void* argument, void (*round)(mem_heap_instance_type&)) {
  auto& instance = *static_cast<mem_heap_instance_type*>(argument);
  const std::lock_guard guard(instance.heap_lock);
  do {
    round(instance);
    ++instance.gc_rounds;
    const Unlocked sleeping(instance.heap_lock);
    vuro_sem_down(&instance.gc_sem);
  } while (!instance.gc_exit);
}

// Appends the region unless the collector has been told to stop in a process that goes on running. The
// test and the append are one hold of the lock, so no region is left to a collector that has ended.
bool queue_region(mem_heap_instance_type& instance, RpcPtr<mem_gc_node_type> region) {
  const std::lock_guard guard(instance.heap_lock);
  if (instance.gc_exit && !is_process_exiting()) return false;
  instance.gc_bytes += region->size;
  ++instance.gc_nodes;
  instance.gc_list.push_back(*region.release());
  vuro_sem_add(&instance.gc_sem, 1);
  return true;
}

Status start_collector(mem_heap_instance_type& instance, const char* name, void (*entry)(void*),
                       int& rtos_result) {
  REQUIRE(instance.mem_heap_init != HeapState::kNotSetUp, OBU_ESTART);
  if (const std::lock_guard guard(instance.heap_lock); instance.gc_running) return OBU_SUCCESS;
  StackPoolPtr<void> stack(__wrap_memalign(kStackAlignment, kStackSize));
  REQUIRE(stack != nullptr, OBU_ENOMEM);

  // The new thread starts by taking the lock, so it finds the flags set. Another caller may have started
  // a collector while this one allocated the stack, which is then freed after the lock.
  const std::lock_guard guard(instance.heap_lock);
  if (instance.gc_running) return OBU_SUCCESS;
  rtos_result =
      start_thread(instance.gc_thread, {name, kPriority, stack.get(), kStackSize}, entry, &instance);
  REQUIRE(rtos_result == VURO_OK, OBU_ETHREADCREATE);
  static_cast<void>(stack.release());  // a collector runs until the process ends
  instance.gc_exit = false;
  instance.gc_running = true;
  return OBU_SUCCESS;
}

}  // namespace

Status add_gc_node(mem_heap_instance_type* instance, uintptr_t address, uint32_t size, RegionKind kind) {
  if (heap::collector_stopped(*instance) && !is_process_exiting()) err_Fatal_internal0(nullptr);
  auto region = make_rpc<mem_gc_node_type>(mem_gc_node_type{{}, address, size, kind});
  if (!region) {
    const Status status = fail(OBU_ENOMEM);
    LOG_HEAP(
        "Error 0x%x : %s failed for heap type: %d id: %d, vaddr:0x%p size: %d mem_page_type: %d (tidV "
        "0x%x)\n",
        status, __func__, instance->heap_type, instance->heap_id, pointer_to(address), size,
        static_cast<int>(kind), vuro_thread_get_id());
    return status;
  }
  if (!queue_region(*instance, std::move(region))) err_Fatal_internal0(nullptr);
  return OBU_SUCCESS;
}

Status mem_gc_thread_initialize(mem_heap_instance_type* instance, const char* name, void (*entry)(void*)) {
  int rtos_result = VURO_OK;
  const Status status = start_collector(*instance, name, entry, rtos_result);
  if (status != OBU_SUCCESS) {
    LOG_HEAP(
        "Error 0x%x(0x%x) : HEAP gc thread creation failed for heap type: 0x%x id: 0x%x. Thread name: %s "
        "(tidV 0x%x)\n",
        status, rtos_result, instance->heap_type, instance->heap_id, name, vuro_thread_get_id());
  }
  return status;
}

void mem_gc_thread_run(void* instance) { collect(instance, release_all); }
void mem_gc_thread_run_configurable(void* instance) { collect(instance, balance); }

int wosk_set_recycle_thresholds(mem_heap_type* heap, uint64_t low, uint64_t high) {
  if (heap == nullptr || low > high) return kHeapRefused;
  heap->recycle_hi = high;
  heap->recycle_lo = low;
  return kHeapAccepted;
}

}  // namespace kandrel
