// The three heaps of the shell and their once-only set-up. All are carved from the one heap that
// the RTOS gives the process:
//
//   | user heap: the rest | rpc heap: 512 KB | stack-pool heap: 512 KB |
//
// The user and stack-pool heaps are instances: a core heap with what it needs to grow and to give
// memory back through a collector thread. The rpc heap is a bare core heap.
//
// Lock order: the core heap's lock, then `heap_lock` (a free parks emptied sections). `grow_mutex`
// is never held together with `heap_lock`.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/list.h"
#include "platform/base/mutex.h"
#include "platform/kandrel_heap/core_heap.h"
#include "port/vuro.h"

namespace kandrel {

enum class HeapState : uint32_t { kNotSetUp, kSettingUp, kReady, kFailed };

inline constexpr uint8_t kUserHeapId = 1;
inline constexpr uint8_t kStackPoolHeapId = 2;
inline constexpr uint32_t kDefaultGrowSize = 512 * kKiB;

enum class RegionKind : uint8_t { kHeap, kLoaderPages };

// A region that waits for the collector. The record comes from the rpc heap.
struct mem_gc_node_type : NorveNode {
  uintptr_t address;
  uint32_t size;
  RegionKind kind;
};

struct mem_heap_instance_type {
  uint32_t heap_type;  // printed in messages; 0 is ordinary memory
  uint8_t heap_id;
  std::atomic<HeapState> mem_heap_init;

  Mutex grow_mutex;  // serialises growth and guards its sizes
  Condition grow_cond;
  vuro_thread_t grow_in_progress;  // the thread that is mapping a section, or 0
  bool grow_size_override;         // `grow_size` was set above the default
  uint64_t grow_size;
  std::atomic<uint32_t> sections_added;  // by growth, and not released yet

  RecursiveMutex heap_lock;  // guards the collector's list, counters and flags
  bool gc_running;
  bool gc_exit;
  uint32_t gc_rounds;
  Norve<mem_gc_node_type> gc_list;  // oldest first
  uint64_t gc_bytes;
  uint32_t gc_nodes;
  vuro_thread_t gc_thread;  // 0 while no collector runs
  vuro_sem_t gc_sem;        // wakes the collector

  mem_heap_type core;
};

extern mem_heap_instance_type uHeap;
extern mem_heap_instance_type threadStackPool;
extern mem_heap_type rpcHeap;

// What a call that finds the heaps missing answers; its error line says which.
enum class OnSetUpFailure { kAnswerNull, kAnswerNothing };

bool set_up_heaps_once(const char* caller, OnSetUpFailure wording);

// The guard with which every call into the three heaps begins. The first caller sets them up while
// any others spin. A failure is logged under the name `caller`, and the next call tries again.
[[nodiscard]] inline bool heaps_ready(const char* caller,
                                      OnSetUpFailure wording = OnSetUpFailure::kAnswerNull) {
  return uHeap.mem_heap_init.load(std::memory_order_acquire) == HeapState::kReady ||
         set_up_heaps_once(caller, wording);
}

// The handles that the process announces to the invocation-queue driver.
struct heap_ptrs_type {
  mem_heap_type* user;
  mem_heap_type* rpc;
  mem_heap_type* stack_pool;
};

// Sets the heaps up if need be; `out` stays as it was when that fails.
void get_heap_ptr(heap_ptrs_type* out);

// Stops an instance's collector, if one runs, and waits for its end.
void gc_thread_disable(mem_heap_instance_type* instance);
// Stops the collectors of the user and stack-pool heaps, at teardown.
void mem_gc_thread_disable();

}  // namespace kandrel
