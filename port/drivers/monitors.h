// The system monitor's small drivers, and the performance counters that one of them shares out.
#pragma once

#include <kandrel/monitor.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace kandrel::port {

inline constexpr char kProfileDevice[] = "/olmi/tarsel/avs";
enum class ProfileMethod : uint32_t { kProfile = 280 };  // two words

inline constexpr char kQosDevice[] = "/olmi/tarsel";
enum class QosMethod : uint32_t { kHoldUntil = 286 };  // a time of the system counter

inline constexpr char kEtmDevice[] = "/tarsel/etm";
enum class EtmMethod : uint32_t { kEnable = 257, kDisable = 258 };

// A limit, or the address for one.
inline constexpr char kClockLimitDevice[] = "/tarsel/clock_limit";
enum class ClockLimitMethod : uint32_t { kSetCore = 257, kQueryCore = 258, kSetRud = 259, kQueryRud = 260 };

inline constexpr char kPmuDevice[] = "/tarsel/pmu";
enum class PmuMethod : uint32_t {
  kRegister = 257,    // address of a pmu_registration, address for the context id
  kDeregister = 258,  // context id
};

struct pmu_registration {
  std::array<uint16_t, ZEB_PMU_GROUP_SIZE> events;
  std::array<uint8_t, ZEB_PMU_GROUP_SIZE> counters;  // the driver's answer
  uint32_t event_count;
};
static_assert(offsetof(pmu_registration, event_count) == 12 && sizeof(pmu_registration) == 16);

inline constexpr uint32_t kPmuContexts = 16;

// The register of each counter.
inline constexpr std::array<uint32_t, 8> kPmuRegisters = {0, 1, 2, 3, 6, 7, 8, 9};

}  // namespace kandrel::port

extern "C" uint32_t vuro_pmu_get(uint32_t pmu_register);
