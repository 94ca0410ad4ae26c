/*
 * Writes a heap's settings straight into its mem_heap_type, where the heap's operations find them.
 * The setters that can refuse do so on a null heap or an unusable value and then leave the old
 * setting in place, while the two that replace the lock functions require a heap. None of them
 * takes the heap's lock itself.
 */
#include "platform/kandrel_heap/core_settings.h"

#include <algorithm>

#include "platform/kandrel_heap/src/assertion.h"
#include "platform/kandrel_heap/src/heap_lock.h"

namespace kandrel {
namespace {

constexpr mem_heap_thresholds_type kDefaultThresholds = {64 * kKiB, 256 * kKiB};

// Refusing 0 also lets mem_heap_set_uaf_config pass on a field that was left at 0: the limit it
// stands for keeps its present value.
int set_nonzero(mem_heap_type* heap, uint32_t mem_heap_type::*limit, uint32_t value) {
  if (heap == nullptr || value == 0) return kHeapRefused;
  heap->*limit = value;
  return kHeapAccepted;
}

}  // namespace

int mem_heap_register_callbacks(mem_heap_type* heap, const mem_heap_callbacks_type* callbacks) {
  if (heap == nullptr || callbacks == nullptr) return kHeapRefused;
  // A null member keeps the callback registered before, so a client can add one callback without
  // knowing the others, but cannot remove one this way.
  if (callbacks->low_mem_cb != nullptr) heap->low_mem_cb = callbacks->low_mem_cb;
  if (callbacks->shrink_cb != nullptr) heap->shrink_cb = callbacks->shrink_cb;
  if (callbacks->grow_cb != nullptr) heap->grow_cb = callbacks->grow_cb;
  // mem_heap_set_thresholds refuses 0, so a 0 here means that none were set through it. Thresholds
  // chosen before the callbacks were registered therefore survive.
  if (heap->low_mem_threshold == 0) mem_heap_set_thresholds(heap, &kDefaultThresholds);
  return kHeapAccepted;
}

int mem_heap_set_thresholds(mem_heap_type* heap, const mem_heap_thresholds_type* thresholds) {
  if (heap == nullptr || thresholds == nullptr) return kHeapRefused;
  if (thresholds->low_mem_threshold == 0 || thresholds->release_threshold == 0) return kHeapRefused;
  heap->low_mem_threshold = thresholds->low_mem_threshold;
  heap->release_threshold = thresholds->release_threshold;
  return kHeapAccepted;
}

void mem_heap_init_lock_free_fns(mem_heap_type* heap) {
  heap::require(heap != nullptr, "heap_ptr != NULL");
  // The two functions are a pair and must be replaced together.
  heap->lock_fn = heap::mem_heap_enter_crit_sect;
  heap->unlock_fn = heap::mem_heap_leave_crit_sect;
}

int mem_heap_set_no_lock(mem_heap_type* heap) {
  constexpr int kLockRemoved = 1;
  heap::require(heap != nullptr, "heap_ptr");
  heap->lock_fn = nullptr;
  heap->unlock_fn = nullptr;
  return kLockRemoved;
}

// These three accept the request and change nothing: the heap keeps the lock functions that it
// has, and even a null heap is accepted.
int mem_heap_set_int_lock(mem_heap_type* /*heap*/) { return kHeapAccepted; }
int mem_heap_set_task_lock(mem_heap_type* /*heap*/) { return kHeapAccepted; }
int mem_heap_set_crit_sect(mem_heap_type* /*heap*/) { return kHeapAccepted; }

int mem_heap_set_caller_level(mem_heap_type* heap, int32_t level) {
  if (heap == nullptr) return kHeapRefused;
  // Any level is stored, since allocating_caller and releasing_caller treat every level up to 1
  // alike. With level 3 the first answers R2 and the second R3.
  heap->caller_level = level;
  return kHeapAccepted;
}

int mem_heap_enable_uaf(mem_heap_type* heap, uint32_t on) {
  if (heap == nullptr) return kHeapRefused;
  // `on` is masked with the flag, not tested for being nonzero, so a value that lacks the flag's
  // bit turns detection off. The other debug flags stay as they were.
  heap->debug_flags = (heap->debug_flags & ~kDebugDetectUaf) | (on & kDebugDetectUaf);
  return kHeapAccepted;
}

int mem_heap_set_uaf_size_lim(mem_heap_type* heap, uint32_t bytes) {
  return set_nonzero(heap, &mem_heap_type::uaf_qsizelim, bytes);
}

int mem_heap_set_uaf_len_lim(mem_heap_type* heap, uint32_t blocks) {
  return set_nonzero(heap, &mem_heap_type::uaf_qlenlim, blocks);
}

int mem_heap_set_uaf_trigger_len(mem_heap_type* heap, uint32_t blocks) {
  return set_nonzero(heap, &mem_heap_type::uaf_qtrilen, blocks);
}

int mem_heap_set_uaf_trigger_periodic(mem_heap_type* heap, uint32_t microseconds) {
  const int result = set_nonzero(heap, &mem_heap_type::uaf_qtritime, microseconds);
  // A period replaces the trigger length, but only once it has been accepted; a refused 0 leaves
  // the length alone.
  if (result == kHeapAccepted) heap->uaf_qtrilen = 0;
  return result;
}

int mem_heap_set_uaf_block_size_lim(mem_heap_type* heap, uint32_t smallest, uint32_t largest) {
  // A 0 means that this end of the range stays as it is, so (64, 0) changes only the minimum. Both
  // values are checked before either is stored: (128, 64) is refused and changes nothing.
  if (heap == nullptr || (smallest == 0 && largest == 0)) return kHeapRefused;
  if (largest != 0 && largest < smallest) return kHeapRefused;
  if (smallest != 0) heap->uaf_blkszmin = smallest;
  if (largest != 0) heap->uaf_blkszmax = largest;
  return kHeapAccepted;
}

// All five setters run, in the order of the braces, even when one refuses, so a refused field does
// not undo the others. With qtrilen 32 and qtritime 1000 the length is stored and then cleared;
// with qtritime 0 it stays 32.
int mem_heap_set_uaf_config(mem_heap_type* heap, const heap_uaf_config_type* config) {
  if (heap == nullptr || config == nullptr) return kHeapRefused;
  // The period comes last, so that it wins over a trigger length given with it.
  return std::max({
      mem_heap_set_uaf_size_lim(heap, config->qsizelim),
      mem_heap_set_uaf_block_size_lim(heap, config->blkszmin, config->blkszmax),
      mem_heap_set_uaf_trigger_len(heap, config->qtrilen),
      mem_heap_set_uaf_len_lim(heap, config->qlenlim),
      mem_heap_set_uaf_trigger_periodic(heap, config->qtritime),
  });
}

}  // namespace kandrel
