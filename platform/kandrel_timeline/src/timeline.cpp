#include "platform/kandrel_timeline/timeline.h"

#include "port/vuro.h"

namespace kandrel {
namespace {

// 0 for memory that cannot be a ring.
uint32_t usable_capacity(MutableBytes memory) {
  const uintptr_t start = address_of(memory.data());
  if (start == 0 || !is_aligned(start, alignof(timeline_entry))) return 0;
  if (memory.size() < sizeof(timeline_ring)) return 0;
  const uint32_t capacity = pointer_to<timeline_ring>(start)->capacity;
  return fits(sizeof(timeline_ring), uint64_t{capacity} * sizeof(timeline_entry), memory.size()) ? capacity
                                                                                                 : 0;
}

}  // namespace

Status kandrel_timeline_init(kandrel_timeline& timeline, MutableBytes memory) {
  timeline.enabled = false;
  if (vuro_process_trace(VURO_TRACE_MAY_DEBUG, 0, nullptr, nullptr) != VURO_OK) return OBU_EREFUSED;
  timeline.capacity = usable_capacity(memory);
  if (timeline.capacity == 0) return OBU_EREFUSED;

  timeline.ring = reinterpret_cast<timeline_ring*>(memory.data());
  timeline.enabled = timeline.ring->enabled != 0;
  timeline.ring->enabled = timeline.enabled ? 1 : 0;
  timeline.ring->write_index = 0;
  timeline.initialised = true;
  return OBU_SUCCESS;
}

void kandrel_timeline_stop(kandrel_timeline& timeline) {
  timeline.enabled = false;
  timeline.initialised = false;
}

void kandrel_timeline_deinit(kandrel_timeline& timeline) {
  kandrel_timeline_stop(timeline);
  timeline.ring = nullptr;
}

void __kandrel_timeline_record(uint64_t event, uint32_t group, kandrel_timeline& timeline) {
  const uint32_t slot = timeline.ring->write_index.fetch_add(1) % timeline.capacity;
  const uint64_t ticks = vuro_sysclock_get_hw_ticks();
  timeline_entry& entry = reinterpret_cast<timeline_entry*>(timeline.ring + 1)[slot];
  entry.ticks = ticks;
  entry.group = group;
  entry.event = static_cast<uint32_t>(event);
  TRACE_LOW("%s done for event (id %d group %d timestamp %lld)", __func__, static_cast<int>(event), group,
            ticks);
}

}  // namespace kandrel
