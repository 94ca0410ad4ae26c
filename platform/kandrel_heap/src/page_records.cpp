#include "platform/kandrel_heap/src/page_records.h"

#include "platform/kandrel_heap/collector.h"
#include "platform/kandrel_heap/page_pool.h"
#include "platform/kandrel_heap/src/messages.h"
#include "port/processor.h"

namespace kandrel {
namespace heap {

constinit mem_heap_instance_type dl_heap{};
constinit Norve<mem_page_node> page_groups;

namespace {

constinit Status set_up_result = OBU_SUCCESS;  // published by the state

void dl_init() {
  vuro_sem_init(&dl_heap.gc_sem);
  set_up_result = mem_gc_thread_initialize(&dl_heap, "gc_thread_dl", mem_gc_thread_run);
  dl_heap.mem_heap_init = set_up_result == OBU_SUCCESS ? HeapState::kReady : HeapState::kFailed;
}

}  // namespace

bool page_pool_ready(const char* caller) {
  HeapState untouched = HeapState::kNotSetUp;
  if (dl_heap.mem_heap_init.compare_exchange_strong(untouched, HeapState::kSettingUp)) dl_init();
  while (dl_heap.mem_heap_init == HeapState::kSettingUp) port::pause();
  if (set_up_result == OBU_SUCCESS) return true;
  LOG_HEAP("Error %d :%s: tidV 0x%x (ASID 0x%x): INIT_DL failed, ret NULL\n", set_up_result, caller,
           vuro_thread_get_id(), vuro_process_get_id());
  return false;
}

Status look_up_mapping(uintptr_t address, uint64_t& encoded_address) {
  const auto physical = PhysicalAddress::of(address);
  REQUIRE(physical.sid != 0, physical.address == 0 ? OBU_ENOPHYSICAL : OBU_EPAGE);
  encoded_address = physical.encoded();
  return OBU_SUCCESS;
}

}  // namespace heap

int kandrel_sys_mprotect(void* address, uint32_t length, int protection) {
  return vuro_mem_mprotect(address, length, protection);
}

void gc_thread_dl_disable() {
  gc_thread_disable(&heap::dl_heap);
  LOG_HEAP("%s called by tidV 0x%x", __func__, vuro_thread_get_id());
}

}  // namespace kandrel
