// Trusted code groups (TCGs). A certificate may limit its key to a range of them, and a device lists those
// whose code it runs.
#pragma once

#include <cstdint>
#include <span>

namespace kandrel {

// Both ends are included.
struct TcgRange {
  uint32_t start = 0;
  uint32_t end = 0;

  [[nodiscard]] constexpr bool holds(uint32_t tcg) const { return start <= tcg && tcg <= end; }
  [[nodiscard]] constexpr bool encloses(TcgRange inner) const {
    return start <= inner.start && inner.end <= end;
  }
};

using secboot_tcg_list = std::span<const uint32_t>;

// While enabled, a range that holds a blacklisted TCG is refused, and one within [low, high] needs no device
// TCG.
struct secboot_tcg_policy {
  bool enable = false;
  uint32_t low = 0;
  uint32_t high = 0;
  secboot_tcg_list tcgs;  // the blacklist
};

}  // namespace kandrel
