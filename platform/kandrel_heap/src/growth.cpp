#include "platform/kandrel_heap/growth.h"

#include <kandrel/fatal.h>

#include <algorithm>

#include "platform/base/time.h"
#include "platform/exports/mapping.h"
#include "platform/kandrel_heap/collector.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/src/apps_memory.h"
#include "platform/kandrel_heap/src/messages.h"
#include "platform/kandrel_heap/src/parked_regions.h"
#include "platform/kandrel_process/memory_map.h"
#include "platform/kandrel_process/process_state.h"

namespace kandrel {
namespace {

constexpr uint32_t kMaxSectionsAdded = MEM_HEAP_SECTIONS_MAX - 1;
constexpr uint32_t kSectionsPerStep = 16;  // after so many, regions get a megabyte larger

constexpr int kNoFd = -1;
constexpr uint32_t kCachedMode = 7;

// Growth by a parked region runs beside growth by a new one, so the slot is counted before it is filled.
bool claim_slot(mem_heap_instance_type& instance) {
  uint32_t added = instance.sections_added;
  while (added < kMaxSectionsAdded) {
    if (instance.sections_added.compare_exchange_weak(added, added + 1)) return true;
  }
  return false;
}

void add_section(mem_heap_instance_type& instance, uintptr_t address, uint32_t size, uint32_t flags) {
  mem_heap_add_section(&instance.core, pointer_to(address), size, flags);
  const std::lock_guard guard(instance.heap_lock);
  if (instance.core.recycle_lo > instance.gc_bytes) vuro_sem_add(&instance.gc_sem, 1);
}

// With a slot claimed for it; empty when none is large enough.
RpcPtr<mem_gc_node_type> take_parked_region(mem_heap_instance_type& instance, uint32_t size) {
  const std::lock_guard guard(instance.heap_lock);
  mem_gc_node_type* const region = heap::largest_parked(instance);
  if (region == nullptr || region->size < size || !claim_slot(instance)) return nullptr;
  region->unlink();
  heap::count_out(instance, *region);
  return RpcPtr<mem_gc_node_type>(region);
}

Status add_new_region(mem_heap_instance_type& instance, uint32_t needed, uint32_t size, uint32_t flags) {
  const uintptr_t address = __kandrel_sys_mmap2(&instance, size);
  if (address == kMapFailed) {
    const Status status = fail(OBU_EADDRESS);
    LOG_HEAP("Error 0x%x: %s failed (tidV 0x%x) for heap type: %d id: %d, size: %d (VA 0x%x)\n", status,
             "__grow_heap", vuro_thread_get_id(), instance.heap_type, instance.heap_id, needed, address);
    return status;
  }
  if (!claim_slot(instance)) {
    add_gc_node(&instance, address, size, RegionKind::kHeap);
    return OBU_ESECTIONS;
  }
  add_section(instance, address, size, flags);
  return OBU_SUCCESS;
}

// One thread maps at a time. The others wait for it, and then try their allocations again.
Status grow_or_wait(mem_heap_instance_type& instance, uint32_t needed, uint32_t flags) {
  std::unique_lock lock(instance.grow_mutex);
  // A log hook may allocate in the middle of a growth, and must not wait for itself.
  if (instance.grow_in_progress == vuro_thread_get_id()) return OBU_ENOMEM;
  if (instance.grow_in_progress != 0) {
    instance.grow_cond.wait(instance.grow_mutex);
    return OBU_SUCCESS;
  }
  instance.grow_in_progress = vuro_thread_get_id();
  const uint32_t size = region_size(instance, instance.sections_added, needed);
  lock.unlock();

  const Status status = add_new_region(instance, needed, size, flags);

  lock.lock();
  instance.grow_in_progress = 0;
  instance.grow_cond.notify_all();
  return status;
}

uint32_t request_flags_of(const mem_heap_instance_type& instance) {
  const bool for_stacks = instance.heap_id == kStackPoolHeapId && kandrel_is_tstack_flag_supported();
  return for_stacks ? kAppsMemStackPages : kAppsMemHeapPages;
}

mem_heap_instance_type& owner_of(const mem_heap_type* heap) {
  return heap == &threadStackPool.core ? threadStackPool : uHeap;
}

}  // namespace

uint32_t region_size(const mem_heap_instance_type& instance, uint32_t sections, uint32_t size) {
  const auto wanted = static_cast<uint32_t>(std::max<uint64_t>(instance.grow_size, size));
  const uint32_t least = instance.grow_size_override ? kMiB : (1 + sections / kSectionsPerStep) * kMiB;
  return align_up(std::max(wanted, least), kMiB);
}

Status __grow_heap(mem_heap_instance_type* instance, uint32_t size, uint32_t flags) {
  if (instance->sections_added >= kMaxSectionsAdded) return OBU_ESECTIONS;
  if (const auto parked = take_parked_region(*instance, size)) {
    add_section(*instance, parked->address, parked->size, flags);
    return OBU_SUCCESS;
  }
  if (!heap::collector_stopped(*instance)) return grow_or_wait(*instance, size, flags);
  if (!is_process_exiting()) err_Fatal_internal0(nullptr);
  return OBU_SUCCESS;
}

uintptr_t __kandrel_sys_mmap2(mem_heap_instance_type* instance, uint32_t size) {
  const uint32_t flags = request_flags_of(*instance);
  uint64_t iova = 0;
  uint64_t address = 0;

  const uint64_t start = now_us();
  Status status = heap::request_pages(flags, size, iova);
  const uint64_t answered = now_us();
  if (status == OBU_SUCCESS) {
    status = kandrel_mmap_validate(kNoFd, iova, 0, size, flags, kCachedMode, VURO_PROT_READ | VURO_PROT_WRITE,
                                   &address);
  } else {
    LOG_HEAP("ERROR 0x%x: %s  apps_mem_request_map64 failed for size 0x%zx id 0x%x (tidV 0x%x)\n", status,
             __func__, size, instance->heap_type, vuro_thread_get_id());
  }
  const mem_heap_type& core = instance->core;
  LOG_HEAP(
      "%s nErr 0x%x (tidV 0x%x) mem type %d heap id: %d reverse RPC map time: (%llu us) and dsp map time: "
      "(%llu us) for iova: 0x%llx, dsp_va: %p size: 0x%zx sect_count=%d used_bytes=0x%llx total_bytes=0x%llx "
      "total_blocks=0x%llx\n",
      __func__, status, vuro_thread_get_id(), instance->heap_type, instance->heap_id, answered - start,
      now_us() - answered, iova, pointer_to(address), size, instance->sections_added + 1,
      uint64_t{core.used_bytes}, uint64_t{core.total_bytes}, uint64_t{core.total_blocks});

  if (status == OBU_SUCCESS && address != 0) return address;
  if (iova != 0) apps_mem_request_unmap64(iova, size);
  return kMapFailed;
}

Status __kandrel_sys_munmap2(uintptr_t address, uint32_t size, uint32_t flags) {
  const uint64_t start = now_us();
  const auto physical = heap::PhysicalAddress::of(address);
  const uint64_t looked_up = now_us();
  // The platform's mapping goes first: the application takes back no pages that the process still maps.
  if (physical.address != 0) kandrel_munmap_va(kNoFd, address, size);
  const Status status =
      physical.address != 0 ? apps_mem_request_unmap64(physical.encoded(), size) : fail(OBU_ENOPHYSICAL);
  LOG_HEAP(
      "%s nErr 0x%x (tidV 0x%x) ret 0x%x flags %d reverse RPC unmap time: (%llu us) and dsp unmap time: "
      "(%llu us) for dsp_pa: 0x%llx, dsp_va: 0x%p size: 0x%zx \n",
      __func__, status, vuro_thread_get_id(), 0, flags, now_us() - looked_up, looked_up - start,
      physical.encoded(), pointer_to(address), size);
  return status;
}

void shrink_heap(mem_heap_type* heap, void* start, uint32_t size) {
  mem_heap_instance_type& instance = owner_of(heap);
  --instance.sections_added;
  if (const Status status = add_gc_node(&instance, address_of(start), size, RegionKind::kHeap)) {
    LOG_HEAP("Error 0x%x: %s failed for VA 0x%p, size %u from heap ptr 0x%p", status, __func__, start, size,
             heap);
  }
}

}  // namespace kandrel
