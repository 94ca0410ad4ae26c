// The timeline ring, which the platform driver shows to the process and the application processor reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kandrel {

// The start of the shared ring. `capacity` entries follow it.
struct timeline_ring {
  std::atomic<uint32_t> enabled;
  std::atomic<uint32_t> write_index;  // events since the attach; never wrapped
  std::atomic<uint32_t> capacity;
  uint32_t reserved;
};
static_assert(offsetof(timeline_ring, capacity) == 8 && sizeof(timeline_ring) == 16);

struct timeline_entry {
  uint64_t ticks;
  uint32_t group;
  uint32_t event;
  uint32_t unwritten[2];
};
static_assert(offsetof(timeline_entry, event) == 12 && sizeof(timeline_entry) == 24);

}  // namespace kandrel
