// The digits of a double, and the powers of ten that scale one.
#pragma once

#include <array>

#include "platform/base/status.h"

namespace kandrel {

inline constexpr int kMaxWholeDigits = 309;
inline constexpr int kMaxFractionDigits = 99;

// The digits on either side of the point, as terminated strings and without a sign.
struct FloatDigits {
  std::array<char, kMaxWholeDigits + 1> whole{};
  std::array<char, kMaxFractionDigits + 1> fraction{};
};

// Infinity or 0 where a double cannot hold the power.
double fp_pow_10(int exponent);

// The exponent of the leading decimal digit of a finite value other than 0.
int fp_log_10(double value);

// Adds half of the last place, so that cutting to `places` rounds halves away from zero.
double fp_round(double value, int places);

// The magnitude's decimal digits, cut after `places`. Fails for a value that is not finite.
Status std_dtoa_decimal(double value, int places, FloatDigits& digits);

// The magnitude's hexadecimal digits, cut after `places` (negative: all that are significant), and
// the power of two that goes with them. `letter` is "a" or "A" and chooses the case.
Status std_dtoa_hex(double value, int places, char letter, FloatDigits& digits, int& exponent);

}  // namespace kandrel
