// The 30-bit CRC with which the quarantine seals a freed block, most significant bit first.
#pragma once

#include <array>
#include <cstdint>

#include "platform/base/bounds.h"

namespace kandrel::heap {

inline constexpr uint32_t kCrc30Bits = 30;
inline constexpr uint32_t kCrc30Mask = (1U << kCrc30Bits) - 1;
inline constexpr uint32_t kCrc30Start = kCrc30Mask;

inline constexpr auto crc30_table = [] {
  constexpr uint32_t kGenerator = 0x2030B9C7;
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < table.size(); ++byte) {
    uint32_t value = byte << (kCrc30Bits - 8);
    for (int bit = 0; bit < 8; ++bit) {
      value = ((value << 1) & kCrc30Mask) ^ (value >> (kCrc30Bits - 1) != 0 ? kGenerator : 0);
    }
    table[byte] = value;
  }
  return table;
}();

// `running` is kCrc30Start, or the answer for the data before.
constexpr uint32_t crc_30_step(uint32_t running, Bytes data) {
  uint32_t value = ~running & kCrc30Mask;
  for (const uint8_t byte : data) {
    value = ((value << 8) & kCrc30Mask) ^ crc30_table[(value >> (kCrc30Bits - 8)) ^ byte];
  }
  return value ^ kCrc30Mask;
}
static_assert(crc_30_step(kCrc30Start, std::array<uint8_t, 3>{'a', 'b', 'c'}) == 0x099D2522);

}  // namespace kandrel::heap
