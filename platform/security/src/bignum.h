// Unsigned numbers of up to 3072 bits, and the RSA public operation on them by Montgomery multiplication.
// Only public keys and signatures come here, so nothing runs in constant time.
#pragma once

#include <array>

#include "platform/base/bounds.h"

namespace kandrel {

inline constexpr size_t kBigintWords = 96;

struct BIGINT {
  std::array<uint32_t, kBigintWords> a;  // least significant first
  uint32_t n;                            // words in use, at least 1
};

enum class [[nodiscard]] MathResult{kOk = 0, kFailed = 1, kTooLong = 4, kBadArgument = 6};

// Reads a big-endian string of 1 to 384 bytes.
MathResult pl_secmath_BIGINT_read_unsigned_bin(BIGINT& x, Bytes bytes);

// r = b^e mod m, in as many words as m has; r is none of the others. b is below m, and m is odd, has an even
// number of words, at least four, and one of its top two bits set. Borrows a buffer from the stack-pool heap.
MathResult pl_secmath_BIGINT_modexp(BIGINT& r, const BIGINT& b, const BIGINT& e, const BIGINT& m);

}  // namespace kandrel
