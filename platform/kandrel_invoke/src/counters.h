// A library's named counters as a table.
#pragma once

#include <span>

#include "platform/perf/perf.h"

namespace kandrel {

struct NamedCounter {
  const char* name;
  PerfSlot* slot;
};

// In order, up to the first failure.
inline Status register_counters(std::span<const NamedCounter> counters) {
  for (const NamedCounter& counter : counters) TRY(perf_init(counter.name, counter.slot));
  return OBU_SUCCESS;
}

}  // namespace kandrel
