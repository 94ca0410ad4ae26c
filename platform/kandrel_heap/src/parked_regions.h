// The list of an instance's parked regions, for growth and for the collectors.
#pragma once

#include "platform/kandrel_heap/heap_instance.h"

namespace kandrel::heap {

inline bool collector_stopped(mem_heap_instance_type& instance) {
  const std::lock_guard guard(instance.heap_lock);
  return instance.gc_exit;
}

// For the rest, the caller holds `heap_lock`.

// The oldest of equals; null when nothing is parked.
inline mem_gc_node_type* largest_parked(const mem_heap_instance_type& instance) {
  mem_gc_node_type* largest = nullptr;
  for (mem_gc_node_type& region : instance.gc_list) {
    if (largest == nullptr || region.size > largest->size) largest = &region;
  }
  return largest;
}

inline void count_out(mem_heap_instance_type& instance, const mem_gc_node_type& region) {
  instance.gc_bytes -= region.size;
  --instance.gc_nodes;
}

}  // namespace kandrel::heap
