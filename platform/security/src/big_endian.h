// The byte order of digests, certificates and signatures.
#pragma once

#include "platform/base/bounds.h"

namespace kandrel {

inline uint32_t load_big_endian(std::span<const uint8_t, 4> bytes) {
  uint32_t word = 0;
  std::memcpy(&word, bytes.data(), sizeof word);
  return __builtin_bswap32(word);
}

// Fills `bytes` with the low end of `value`.
inline void store_big_endian(MutableBytes bytes, uint64_t value) {
  for (size_t i = bytes.size(); i-- > 0; value >>= 8) bytes[i] = static_cast<uint8_t>(value);
}

inline Bytes without_leading_zeros(Bytes number) {
  while (!number.empty() && number.front() == 0) number = number.subspan(1);
  return number;
}

}  // namespace kandrel
