// Vuro's clocks on the host's monotonic clock and time-stamp counter.
#include <ctime>

#include "host/vuro/word_wait.h"

namespace kandrel::host {
namespace {

// The counter makes exactly 12 ticks in 625 ns, which keeps the conversion in 32-bit divisions.
constexpr uint32_t kStepTicks = 12;
constexpr uint32_t kStepNs = 625;
static_assert(1'000'000'000 / kStepNs * kStepTicks == VURO_SYSCLOCK_HZ);

}  // namespace

VURO_API uint64_t vuro_sysclock_get_hw_ticks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ns = static_cast<uint32_t>(now.tv_nsec);
  const uint32_t ticks = ns / kStepNs * kStepTicks + ns % kStepNs * kStepTicks / kStepNs;
  return static_cast<uint64_t>(now.tv_sec) * VURO_SYSCLOCK_HZ + ticks;
}

VURO_API uint64_t vuro_get_core_pcycles() { return __builtin_ia32_rdtsc(); }

VURO_API int vuro_timer_sleep(uint64_t duration_us) {
  const uint32_t never_changes = 0;
  wait_while(&never_changes, 0, duration_us);
  return VURO_OK;
}

}  // namespace kandrel::host
