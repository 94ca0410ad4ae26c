// The collector threads. A thread that frees memory only parks the region; its heap's collector gives it back
// to the application processor later, so a free never waits for a reverse call.
//
// `heap_lock` guards the parked regions, and is released around every map and unmap.
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "platform/kandrel_heap/heap_instance.h"

namespace kandrel {

// Parks a region and wakes the collector. Once that has been stopped, this is fatal unless the process is
// exiting.
Status add_gc_node(mem_heap_instance_type* instance, uintptr_t address, uint32_t size, RegionKind kind);

// Starts the instance's collector, unless it runs. gc_thread_disable stops it.
Status mem_gc_thread_initialize(mem_heap_instance_type* instance, const char* name, void (*entry)(void*));

// The two bodies, which take the instance. The first unmaps whatever is parked. The second keeps the parked
// bytes between the recycle thresholds: it unmaps above the high one, and maps ahead below the low one.
void mem_gc_thread_run(void* instance);
void mem_gc_thread_run_configurable(void* instance);

// Refused when `low` is above `high`. The caller holds the instance's `heap_lock`; the collector sees the new
// values at its next wake-up.
int wosk_set_recycle_thresholds(mem_heap_type* heap, uint64_t low, uint64_t high);

}  // namespace kandrel
