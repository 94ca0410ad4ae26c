// Digits as characters, for the readers and writers of numbers.
#pragma once

#include "platform/std/smath.h"

namespace kandrel {

inline constexpr int kOctal = 8;
inline constexpr int kDecimal = 10;
inline constexpr int kHexadecimal = 16;
inline constexpr int kBitsPerHexDigit = 4;

inline constexpr char kLowerDigits[] = "0123456789abcdef";
inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

constexpr bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// Takes a run of decimal digits. A number too large for an int reads as the largest int.
constexpr int take_saturated_decimal(const char*& cursor) {
  int value = 0;
  while (is_decimal_digit(*cursor)) value = smath_Add(smath_Mul(value, kDecimal), *cursor++ - '0');
  return value;
}

}  // namespace kandrel
