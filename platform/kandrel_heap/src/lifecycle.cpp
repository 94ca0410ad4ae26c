// Setting a core heap up and tearing it down, and the process-wide table of heaps.
#include <array>
#include <cstring>
#include <mutex>
#include <numeric>

#include "platform/base/log.h"
#include "platform/kandrel_heap/core_settings.h"
#include "platform/kandrel_heap/src/heap_lock.h"
#include "platform/kandrel_heap/src/quarantine.h"
#include "platform/kandrel_heap/src/registry.h"
#include "platform/kandrel_heap/src/sections.h"
#include "platform/kandrel_heap/src/task_stats.h"
#include "port/sanitizer.h"

namespace kandrel::heap {

// Guards the keys, the stack of slots and the table of heaps below. It is separate from the lock
// that each heap has for its own blocks.
constinit PiMutex global_lock;
constinit uint32_t magic_num[MAX_HEAP_INIT] = {};

namespace {

constexpr uint32_t kDefaultQuarantineLength = 255;
constexpr uint32_t kDefaultQuarantineTrigger = 32;

// A stack of slot numbers: those from `magic_num_index` up are free.
constinit auto magic_num_index_array = [] {
  std::array<uint16_t, MAX_HEAP_INIT> slots{};
  std::iota(slots.begin(), slots.end(), 0);
  return slots;
}();
// Also the number of slots taken. With slots 0 and 1 taken it is 2; giving back slot 0 writes 0 at
// position 1 and lowers it to 1, so the next heap gets slot 0 again, and the one after that slot
// 2.
constinit uint16_t magic_num_index = 0;

// By slot, for whoever reads a process dump.
[[gnu::used]] constinit mem_heap_type* heap_ptr_table[MAX_HEAP_INIT] = {};

// Despite the name the keys are fixed.
void mem_heap_get_random_num(uint16_t& key) { key = 0xABCD; }
// The width of the field passed in selects the overload, so `magic_num` gets the 32-bit key.
void mem_heap_get_random_num(uint32_t& key) { key = 0xABCDDCBA; }

void zero(mem_heap_type& heap) { std::memset(&heap, 0, sizeof(heap)); }

// The caller asserts on a full table: with `global_lock` held for good, nobody could free a block again.
bool take_slot(mem_heap_type& heap) {
  const std::lock_guard guard(global_lock);
  if (magic_num_index == MAX_HEAP_INIT) return false;
  const uint16_t slot = magic_num_index_array[magic_num_index++];
  mem_heap_get_random_num(magic_num[slot]);
  heap.magic_num = magic_num[slot];
  heap.magic_num_index = slot;
  heap_ptr_table[slot] = &heap;
  return true;
}

// The check shares one hold of the lock with the push. A heap that is not set up owns no slot, and
// pushing its number could hand one slot to two heaps.
void return_slot(const mem_heap_type& heap) {
  const std::lock_guard guard(global_lock);
  if (!is_set_up(heap)) return;
  magic_num_index_array[--magic_num_index] = heap.magic_num_index;
  heap_ptr_table[heap.magic_num_index] = nullptr;
}

bool is_set_up_already(const mem_heap_type& heap) {
  const std::lock_guard guard(global_lock);
  return is_set_up(heap);
}

void require_region(const mem_heap_type& heap, const void* start, uint32_t size) {
  const Operand operand = {"heap_mem_ptr", start};
  require(start != nullptr, kHeapIs, "heap_mem_ptr", &heap);
  require(size != 0, kHeapIs, "heap_mem_size", &heap, operand);
  require(size >= 2 * kMinChunkSize - 1, kHeapIs, "heap_mem_size >= (2*kMinChunkSize-1)", &heap, operand);
}

void set_defaults(mem_heap_type& heap) {
  mem_heap_init_lock_free_fns(&heap);
  mem_heap_get_random_num(heap.magic_num_free);
  mem_heap_get_random_num(heap.magic_num_used);
  mem_heap_get_random_num(heap.magic_num_align);
  heap.uaf_qlenlim = kDefaultQuarantineLength;
  heap.uaf_qtrilen = kDefaultQuarantineTrigger;
}

}  // namespace

}  // namespace kandrel::heap

namespace kandrel {

// A heap that is already set up is left untouched: the new region and `grow_cb` are ignored
// without a message.
void mem_init_heap(mem_heap_type* heap, void* start, uint32_t size, mem_heap_grow_fn grow_cb) {
  heap::require(heap != nullptr, "heap_ptr");
  if (heap::is_set_up_already(*heap)) return;
  // Must precede everything that fills in the heap, since it clears the whole structure, critical
  // section included.
  heap::zero(*heap);
  heap::require_region(*heap, start, size);
  heap::require_osal(osal_init_crit_sect(&heap->crit_sect), heap, {"heap_mem_ptr", start});
  heap::require(heap::take_slot(*heap), heap::kHeapIs, "magic_num_index < MAX_HEAP_INIT", heap);

  heap::set_defaults(*heap);
  heap->grow_cb = grow_cb;
  heap::open_section(*heap, 0, start, size);
  // The new region holds a single block, so the section's last block is also the first one and the
  // place where the search starts.
  heap->first_block = heap->next_block = heap->sections[0].last_block;
  heap->largest_free_block = heap->total_bytes;
  heap::attach_task_stats(*heap);
}

// Does not take the heap's lock, so nobody else may be using the heap by now. Blocks still in use
// are fatal.
void mem_deinit_heap(mem_heap_type* heap) {
  // The quarantine ends while the heap still has its slot and its critical section, and before
  // `used_bytes` is judged.
  if (heap::has_quarantine(*heap)) heap::end_quarantine(*heap);
  heap::return_slot(*heap);
  heap::detach_task_stats(*heap);
  if (heap->used_bytes != 0) {
    ZEB_debug_v2(ZEB_LOG_FATAL, heap::kCoreSource, __LINE__,
                 "Heap 0x%x Deinit Unsuccessful, used bytes is %d", address_of(heap), heap->used_bytes);
    heap::raise_heap_exception();
  }
  for (const mem_section_type& section : heap->sections) {
    // The memory goes back to its provider, whose next use of it must not trip the sanitizer over
    // marks left by this heap.
    port::unpoison(pointer_to(section.start_addr), section.size);
  }
  heap::require_osal(osal_delete_crit_sect(&heap->crit_sect), heap);
  // Comes last, because the steps above still read the sections and the critical section. The
  // cleared heap can then be set up again.
  heap::zero(*heap);
}

}  // namespace kandrel
