// The system monitor's deadline-driven DCVS driver, which hears when a client wants more or less clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kandrel::port {

inline constexpr char kDdDcvsDevice[] = "/tarsel/dd_dcvs";

// Both take the address of a dd_dcvs_decision and its size.
enum class DdDcvsMethod : uint32_t { kUp = 257, kDown = 258 };

struct dd_dcvs_decision {
  uint32_t reserved;
  uint32_t key;  // the client's power context, as the platform driver knows it
  uint32_t process_id;
  uint32_t echo[2];
};
static_assert(offsetof(dd_dcvs_decision, echo) == 12 && sizeof(dd_dcvs_decision) == 20);

}  // namespace kandrel::port
