// The timeline: a ring of time-stamped events in memory that the application processor reads.
//
// The main thread attaches before it serves calls and detaches after the other dispatcher threads have gone.
// In between any thread may record or switch recording off; there is no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/bounds.h"
#include "platform/base/status.h"
#include "port/drivers/timeline.h"

namespace kandrel {

struct kandrel_timeline {
  timeline_ring* ring = nullptr;
  uint32_t capacity = 0;  // a private copy: the application processor can rewrite the ring's
  std::atomic<bool> enabled = false;
  std::atomic<bool> initialised = false;
};

// Attaches to the ring in `memory` and resets its write index. OBU_EREFUSED, with the ring untouched, when
// the process may not be debugged or the ring has no entries or does not fit.
Status kandrel_timeline_init(kandrel_timeline& timeline, MutableBytes memory);

// Switches recording off. A thread that is already recording may still finish its entry.
void kandrel_timeline_stop(kandrel_timeline& timeline);

// Detaches, once no thread can be recording. The ring stays as it is.
void kandrel_timeline_deinit(kandrel_timeline& timeline);

// Writes an entry through an attached timeline, enabled or not.
void __kandrel_timeline_record(uint64_t event, uint32_t group, kandrel_timeline& timeline);

// Does nothing unless there is a timeline that is attached and enabled.
inline void kandrel_timeline_record(uint64_t event, uint32_t group, kandrel_timeline* timeline) {
  if (timeline != nullptr && timeline->initialised && timeline->enabled) {
    __kandrel_timeline_record(event, group, *timeline);
  }
}

}  // namespace kandrel
