#include "tests/probes/memory_probe.h"

#include <kandrel/heap.h>
#include <kandrel/skeleton_table.h>
#include <sched.h>

#include "host/drivers/address_space.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_heap/collector.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/page_pool.h"
#include "platform/kandrel_heap/src/page_records.h"

namespace kandrel::test {
namespace {

int32_t allocate(uint32_t heap, uint32_t size, uint32_t* address) {
  auto* block =
      static_cast<uint8_t*>(Heap{heap} == Heap::kUser ? userHeap_malloc(size) : __wrap_malloc(size));
  if (block != nullptr) block[0] = block[size - 1] = 1;
  *address = address_of(block);
  return OBU_SUCCESS;
}

int32_t release(uint32_t heap, uint32_t address) {
  (Heap{heap} == Heap::kUser ? userHeap_free : __wrap_free)(pointer_to(address));
  return OBU_SUCCESS;
}

// The first of the two rounds may have begun already.
void await_whole_round(mem_heap_instance_type& instance) {
  const auto rounds = [&] {
    const std::lock_guard guard(instance.heap_lock);
    return instance.gc_rounds;
  };
  for (int round = 0; round < 2 && instance.gc_thread != 0; ++round) {
    const uint32_t before = rounds();
    vuro_sem_add(&instance.gc_sem, 1);
    while (rounds() == before) sched_yield();
  }
}

int32_t read_state(MemoryState* state) {
  for (auto* instance : {&uHeap, &threadStackPool, &heap::dl_heap}) await_whole_round(*instance);
  *state = {uHeap.sections_added,
            threadStackPool.sections_added,
            static_cast<uint32_t>(uHeap.gc_bytes),
            uHeap.gc_nodes,
            host::address_space().mapping_count(),
            host::address_space().pool_size(),
            heap::page_groups.size(),
            rpcHeap.used_bytes};
  return OBU_SUCCESS;
}

int32_t recycle(uint32_t low, uint32_t high, uint32_t grow_size) {
  if (const std::lock_guard guard(uHeap.grow_mutex); grow_size != 0) {
    uHeap.grow_size = grow_size;
    uHeap.grow_size_override = true;
  }
  const std::lock_guard guard(uHeap.heap_lock);
  return wosk_set_recycle_thresholds(&uHeap.core, low, high);
}

int32_t map_pages(uint32_t length, uint32_t* address) {
  *address = address_of(kandrel_sys_mmap(nullptr, length));
  return OBU_SUCCESS;
}

int32_t unmap_pages(uint32_t address, uint32_t length) {
  return kandrel_sys_munmap(pointer_to(address), length);
}

int32_t run_page(uint32_t address, uint32_t value, uint32_t* answer) {
  constexpr uint8_t kLoadResult = 0xb8;
  constexpr uint8_t kReturn = 0xc3;
  auto* code = pointer_to<uint8_t>(address);
  code[0] = kLoadResult;
  std::memcpy(&code[1], &value, sizeof value);
  code[1 + sizeof value] = kReturn;
  TRY(kandrel_sys_mprotect(code, kPageSize, VURO_PROT_READ | VURO_PROT_EXEC));
  *answer = reinterpret_cast<uint32_t (*)()>(address)();
  return OBU_SUCCESS;
}

int32_t read_sections(HeapSections* sections) {
  ZEB_mem_stats stats{};
  TRY(ZEB_mem_get_stats(&stats));
  *sections = {stats.sections_left, stats.sections_added};
  return OBU_SUCCESS;
}

int32_t locate_timeline(uint64_t* address, uint32_t* size) {
  uint64_t start = 0;
  TRY(kandrel_get_timeline_config(&start, size));
  const auto physical = host::address_space().physical_address_of(static_cast<uintptr_t>(start));
  if (!physical) return OBU_ENOTFOUND;
  *address = *physical;
  return OBU_SUCCESS;
}

using Word = skel::In<uint32_t>;
using skel::method;
using skel::Out;

constexpr skel::Method kMethods[] = {
    method<allocate, Word, Word, Out<uint32_t>>,
    method<release, Word, Word>,
    method<read_state, Out<MemoryState>>,
    method<recycle, Word, Word, Word>,
    method<map_pages, Word, Out<uint32_t>>,
    method<unmap_pages, Word, Word>,
    method<run_page, Word, Word, Out<uint32_t>>,
    method<read_sections, Out<HeapSections>>,
    method<locate_timeline, Out<uint64_t>, Out<uint32_t>>,
};

}  // namespace

SKEL_VERSION(memory_probe_skel_invoke);

extern "C" int32_t memory_probe_skel_invoke(uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kMethods, 0, sc, pra);
}

}  // namespace kandrel::test
