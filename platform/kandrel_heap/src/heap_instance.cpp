#include "platform/kandrel_heap/heap_instance.h"

#include <mutex>

#include "platform/base/status.h"
#include "platform/kandrel_heap/collector.h"
#include "platform/kandrel_heap/core_settings.h"
#include "platform/kandrel_heap/growth.h"
#include "platform/kandrel_heap/src/messages.h"
#include "platform/kandrel_heap/src/quarantine.h"
#include "platform/kandrel_heap/src/registry.h"
#include "platform/kandrel_heap/src/task_stats.h"
#include "port/libc.h"
#include "port/processor.h"

namespace kandrel {

constinit mem_heap_instance_type uHeap{};
constinit mem_heap_instance_type threadStackPool{};
constinit mem_heap_type rpcHeap{};

namespace {

constexpr uint32_t kRpcHeapSize = 512 * kKiB;
constexpr uint32_t kStackPoolSize = 512 * kKiB;
constexpr uint32_t kSmallestUserHeap = 2 * kMinChunkSize;
constexpr uint32_t kReleaseThreshold = kMiB - 1;  // just below the smallest section that growth adds
constexpr uintptr_t kBreakFailed = UINTPTR_MAX;

// These heaps grow when an allocation fails, not ahead of it.
int low_user_heap(mem_heap_type* /*heap*/) { return 0; }

void set_up_instance(mem_heap_instance_type& instance, uint8_t id, uintptr_t start, uint32_t size) {
  instance.heap_id = id;
  instance.grow_size = kDefaultGrowSize;
  vuro_sem_init_count(&instance.gc_sem, 1);  // so that the collector makes one pass at once

  mem_init_heap(&instance.core, pointer_to(start), size, nullptr);
  const mem_heap_callbacks_type callbacks = {.low_mem_cb = low_user_heap, .shrink_cb = shrink_heap};
  const mem_heap_thresholds_type thresholds = {size - 1, kReleaseThreshold};
  mem_heap_register_callbacks(&instance.core, &callbacks);
  mem_heap_set_thresholds(&instance.core, &thresholds);
}

Status carve_process_heap() {
  const uintptr_t base = address_of(sys_sbrk(1));
  REQUIRE(base != 0 && base != kBreakFailed, OBU_ENULL);
  const uint32_t size = *pointer_to<const uint32_t>(base);
  REQUIRE(size >= kSmallestUserHeap + kRpcHeapSize + kStackPoolSize, OBU_ESIZE);
  const uint32_t user_size = size - kRpcHeapSize - kStackPoolSize;

  set_up_instance(uHeap, kUserHeapId, base, user_size);
  heap::memheap_collect_heap_statistics(&uHeap.core);
  if (heap::mem_enable_uaf(&uHeap.core) != heap::Registration::kDone) {
    LOG_HEAP("UAF Detection enablement failed\n");
  }

  mem_init_heap(&rpcHeap, pointer_to(base + user_size), kRpcHeapSize, nullptr);
  set_up_instance(threadStackPool, kStackPoolHeapId, base + user_size + kRpcHeapSize, kStackPoolSize);
  return OBU_SUCCESS;
}

// The user heap's word stands for all three heaps, so it changes last.
void publish(HeapState state) {
  threadStackPool.mem_heap_init = state;
  uHeap.mem_heap_init = state;
}

Status start_heaps() {
  // An attempt that got as far as the collectors has left heaps that may be in use.
  if (!heap::is_set_up(threadStackPool.core)) TRY(carve_process_heap());
  publish(HeapState::kReady);  // the collectors' stacks come from the stack-pool heap
  TRY(mem_gc_thread_initialize(&uHeap, "gc_thread_uheap", mem_gc_thread_run_configurable));
  return mem_gc_thread_initialize(&threadStackPool, "gc_thread_stack", mem_gc_thread_run);
}

Status mem_alloc_init() {
  const Status status = start_heaps();
  if (status != OBU_SUCCESS) {
    LOG_HEAP("Err 0x%x: %s failed (mem_heap_init %u) (tidV 0x%x)\n", status, __func__,
             static_cast<uint32_t>(uHeap.mem_heap_init.load()), vuro_thread_get_id());
    publish(HeapState::kNotSetUp);
  }
  return status;
}

// Answers true to the one caller that is to run the set-up, and false to the others once it has succeeded.
// When it fails, one of those that waited takes over.
bool claim_set_up() {
  for (;;) {
    HeapState seen = HeapState::kNotSetUp;
    if (uHeap.mem_heap_init.compare_exchange_strong(seen, HeapState::kSettingUp)) return true;
    if (seen == HeapState::kReady) return false;
    port::pause();
  }
}

}  // namespace

bool set_up_heaps_once(const char* caller, OnSetUpFailure wording) {
  const Status status = claim_set_up() ? mem_alloc_init() : OBU_SUCCESS;
  if (status == OBU_SUCCESS) return true;
  LOG_HEAP("Error %d :%s: tidV 0x%x (ASID 0x%x): %s failed, ret NULL\n", status, caller, vuro_thread_get_id(),
           vuro_process_get_id(),
           wording == OnSetUpFailure::kAnswerNull ? "INIT_HEAP" : "INIT_HEAP_NORETURN");
  return false;
}

void get_heap_ptr(heap_ptrs_type* out) {
  if (heaps_ready(__func__, OnSetUpFailure::kAnswerNothing))
    *out = {&uHeap.core, &rpcHeap, &threadStackPool.core};
}

void gc_thread_disable(mem_heap_instance_type* instance) {
  if (instance->gc_thread == 0) return;
  {
    const std::lock_guard guard(instance->heap_lock);
    instance->gc_exit = true;
    instance->gc_running = false;
    vuro_sem_add(&instance->gc_sem, 1);
  }
  vuro_thread_join(instance->gc_thread, nullptr);
  instance->gc_thread = 0;
}

void mem_gc_thread_disable() {
  gc_thread_disable(&uHeap);
  gc_thread_disable(&threadStackPool);
}

}  // namespace kandrel
