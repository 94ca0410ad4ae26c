// The probe "memory_probe", which works the heaps, their collectors and the loader's page pool from inside.
#pragma once

#include <cstdint>

namespace kandrel::test {

enum class Heap : uint32_t { kUser, kStackPool };

// Addresses and sizes are 32-bit words.
enum ProbeMethod : uint32_t {
  kProbeAllocate,    // Heap, size, out address; writes to both ends of the block
  kProbeFree,        // Heap, address
  kProbeState,       // out MemoryState, once every collector has made a whole round
  kProbeRecycle,     // the user heap's low and high threshold, and its growth size or 0
  kProbeMapPages,    // length, out address
  kProbeUnmapPages,  // address, length
  kProbeRunPage,     // address, a value, out what code that was written there has answered: that value
  kProbeSections,    // out HeapSections
  kProbeTimeline,    // out u64 physical address of the timeline's ring, out u32 its size
};

// The user heap's sections as a library's statistics give them.
struct HeapSections {
  bool operator==(const HeapSections&) const = default;

  uint64_t left = 0;  // that growth may still add
  uint64_t added = 0;
};

struct MemoryState {
  bool operator==(const MemoryState&) const = default;

  uint32_t user_sections = 0;  // added by growth
  uint32_t stack_sections = 0;
  uint32_t parked_bytes = 0;  // of the user heap
  uint32_t parked_regions = 0;
  uint32_t mappings = 0;    // that the host layer holds
  uint32_t pool_bytes = 0;  // lent to the RTOS pool
  uint32_t pool_blocks = 0;
  uint32_t rpc_heap = 0;  // bytes in use
};

}  // namespace kandrel::test
