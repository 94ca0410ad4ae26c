// Named microsecond counters, the platform library "perf", which the application switches on and reads
// through the interfaces `olmi_perf` and `olmi_perf1`.
//
// Any thread may call; there is no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/time.h"
#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_perf();

struct perf_entry;

// A component's end of a counter: null until the application enables it.
using PerfSlot = std::atomic<perf_entry*>;

// Registers a counter. Name and slot must last as long as calls are served, and the slot must not be used
// once the library has stopped. OBU_ENULL without a slot, or for one that is counting already.
Status perf_init(const char* name, PerfSlot* slot);

// OBU_ESTART for a counter that is not enabled.
Status perf_add_usec(perf_entry* entry, uint64_t usecs);

// Adds the time until the end of the scope. Reads no clock while the counter is off.
class [[nodiscard]] PerfTimer {
 public:
  explicit PerfTimer(const PerfSlot& slot) : entry_(slot), start_(entry_ != nullptr ? now_us() : 0) {}
  PerfTimer(const PerfTimer&) = delete;
  PerfTimer& operator=(const PerfTimer&) = delete;
  ~PerfTimer() {
    if (entry_ != nullptr) perf_add_usec(entry_, now_us() - start_);
  }

 private:
  perf_entry* entry_;
  uint64_t start_;
};

}  // namespace kandrel
