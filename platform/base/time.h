// The system counter in microseconds.
#pragma once

#include <cstdint>

#include "port/vuro.h"

namespace kandrel {

constexpr uint64_t ticks_to_us(uint64_t ticks) {
  constexpr uint64_t kTicksPerTenMicroseconds = VURO_SYSCLOCK_HZ / 100'000;
  return ticks * 10 / kTicksPerTenMicroseconds;
}

inline uint64_t now_us() { return ticks_to_us(vuro_sysclock_get_hw_ticks()); }

}  // namespace kandrel
