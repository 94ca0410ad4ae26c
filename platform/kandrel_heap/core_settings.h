// The settings of a core heap: callbacks, thresholds, locking and the debugging aids.
//
// They take no lock. Each answers kHeapAccepted, or kHeapRefused for a null argument or a value
// that it cannot take, and then changes nothing.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/core_heap.h"

namespace kandrel {

struct mem_heap_callbacks_type {
  mem_heap_low_mem_fn low_mem_cb;
  mem_heap_shrink_fn shrink_cb;
  mem_heap_grow_fn grow_cb;
};

struct mem_heap_thresholds_type {
  uint32_t low_mem_threshold;
  uint32_t release_threshold;
};

// The limits of the use-after-free quarantine, as the application processor sends them.
struct heap_uaf_config_type {
  uint32_t qsizelim;  // bytes that it may hold
  uint32_t blkszmax;  // the largest and the smallest block that it keeps
  uint32_t blkszmin;
  uint32_t qlenlim;   // blocks that it may hold
  uint32_t qtrilen;   // blocks between two verifications
  uint32_t qtritime;  // microseconds between two verifications
};
static_assert(sizeof(heap_uaf_config_type) == 24);

// Null entries leave the old callback. A heap without thresholds gets 64 KB and 256 KB.
int mem_heap_register_callbacks(mem_heap_type* heap, const mem_heap_callbacks_type* callbacks);
// Neither value may be 0.
int mem_heap_set_thresholds(mem_heap_type* heap, const mem_heap_thresholds_type* thresholds);

// Puts the default lock back.
void mem_heap_init_lock_free_fns(mem_heap_type* heap);
// From now on the heap takes no lock. Unlike the others it answers 1 for success.
int mem_heap_set_no_lock(mem_heap_type* heap);
// The default lock serves for all three, so they change nothing.
int mem_heap_set_int_lock(mem_heap_type* heap);
int mem_heap_set_task_lock(mem_heap_type* heap);
int mem_heap_set_crit_sect(mem_heap_type* heap);

int mem_heap_set_caller_level(mem_heap_type* heap, int32_t level);
// Only bit 0 of `on` counts.
int mem_heap_enable_uaf(mem_heap_type* heap, uint32_t on);

// These refuse 0.
int mem_heap_set_uaf_size_lim(mem_heap_type* heap, uint32_t bytes);
int mem_heap_set_uaf_len_lim(mem_heap_type* heap, uint32_t blocks);
int mem_heap_set_uaf_trigger_len(mem_heap_type* heap, uint32_t blocks);
// Takes the place of the trigger length.
int mem_heap_set_uaf_trigger_periodic(mem_heap_type* heap, uint32_t microseconds);
// A limit of 0 keeps its old value; one of the two must be given.
int mem_heap_set_uaf_block_size_lim(mem_heap_type* heap, uint32_t smallest, uint32_t largest);
// Applies every limit that its setter accepts, and answers kHeapRefused if any did not.
int mem_heap_set_uaf_config(mem_heap_type* heap, const heap_uaf_config_type* config);

}  // namespace kandrel
