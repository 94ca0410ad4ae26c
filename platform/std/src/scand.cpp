#include "platform/std/scand.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/std/smath.h"
#include "platform/std/src/digits.h"
#include "platform/std/src/dtoa.h"
#include "platform/std/strings.h"

namespace kandrel {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A number counts as infinite when its size lies above the largest exponent, and as 0 when it lies at or
// below the smallest. A decimal number's size is the place of its leading digit plus the written exponent.
// A hexadecimal number's is counted in bits, from its leading set bit, since a digit holds one to four bits.
// One below half the smallest value reads as 0; from that half up the scaling rounds, and gives the half
// itself, a tie, the even 0 and anything above it the smallest value.
constexpr int kMaxExponent = std::numeric_limits<double>::max_exponent10;
constexpr int kMinExponent = -324;
constexpr int kMaxBinaryExponent = std::numeric_limits<double>::max_exponent - 1;
constexpr int kMinBinaryExponent = -1076;
constexpr int kSignificantDecimalDigits = 17;
constexpr int kSignificantHexDigits = 60;

// The number as written is value * base^scale.
struct Mantissa {
  double value = 0;
  int digits = 0;  // how many `value` has
  int scale = 0;

  [[nodiscard]] int leading_exponent() const { return scale + digits - 1; }
};

// At least 16 for a character that is no digit in any base.
int digit_value(char c) {
  return static_cast<int>(std_strchrend(kLowerDigits, std_tolower(c)) - kLowerDigits);
}

bool is_hex_digit(char c) { return digit_value(c) < kHexadecimal; }

// Takes digits with at most one point among them. Those beyond the significant ones are dropped.
Mantissa ParseNumber(const char*& cursor, int base) {
  const int limit = base == kDecimal ? kSignificantDecimalDigits : kSignificantHexDigits;
  Mantissa mantissa;
  for (bool after_point = false;; ++cursor) {
    if (*cursor == '.' && !after_point) {
      after_point = true;
      continue;
    }
    const int digit = digit_value(*cursor);
    if (digit >= base) return mantissa;
    if (mantissa.digits < limit) {
      mantissa.value = mantissa.value * base + digit;
      if (mantissa.value != 0) ++mantissa.digits;
      if (after_point) --mantissa.scale;
    } else if (!after_point) {
      ++mantissa.scale;
    }
  }
}

// Returns whether the sign was "-".
bool take_sign(const char*& cursor) {
  const bool negative = *cursor == '-';
  if (negative || *cursor == '+') ++cursor;
  return negative;
}

// Takes nothing, and answers 0, unless `letter` is there and digits follow it.
int take_exponent(const char*& cursor, char letter) {
  if (std_tolower(*cursor) != letter) return 0;
  const char* digits = cursor + 1;
  const bool negative = take_sign(digits);
  if (!is_decimal_digit(*digits)) return 0;
  cursor = digits;
  const int magnitude = take_saturated_decimal(cursor);
  return negative ? -magnitude : magnitude;
}

double take_decimal(const char*& cursor) {
  const Mantissa mantissa = ParseNumber(cursor, kDecimal);
  const int exponent = take_exponent(cursor, 'e');
  const int leading = smath_Add(mantissa.leading_exponent(), exponent);
  if (mantissa.value == 0 || leading <= kMinExponent) return 0;
  if (leading > kMaxExponent) return kInfinity;

  const int power = mantissa.scale + exponent;
  if (power >= 0) return mantissa.value * fp_pow_10(power);
  if (-power <= kMaxExponent) return mantissa.value / fp_pow_10(-power);
  return mantissa.value / fp_pow_10(-power - kMaxExponent) / fp_pow_10(kMaxExponent);
}

// ldexp never forms the power itself, so it overflows or underflows only where the result does.
double take_hexadecimal(const char*& cursor) {
  const Mantissa mantissa = ParseNumber(cursor, kHexadecimal);
  const int exponent = take_exponent(cursor, 'p');
  if (mantissa.value == 0) return 0;
  const int power = smath_Add(smath_Mul(mantissa.scale, kBitsPerHexDigit), exponent);
  int width = 0;  // in bits, up to the leading set one
  std::frexp(mantissa.value, &width);
  const int leading = smath_Add(width - 1, power);
  if (leading <= kMinBinaryExponent) return 0;
  if (leading > kMaxBinaryExponent) return kInfinity;
  return std::ldexp(mantissa.value, power);
}

bool take_word(const char*& cursor, const char* word) {
  const char* rest = std_stribegins(cursor, word);
  if (rest != nullptr) cursor = rest;
  return rest != nullptr;
}

double take_magnitude(const char*& cursor) {
  if (const char* digits = std_stribegins(cursor, "0x"); digits != nullptr && is_hex_digit(*digits)) {
    cursor = digits;
    return take_hexadecimal(cursor);
  }
  if (take_word(cursor, "INFINITY") || take_word(cursor, "INF")) return kInfinity;
  if (take_word(cursor, "NAN")) return std::bit_cast<double>(UINT64_MAX);
  return take_decimal(cursor);
}

}  // namespace

double std_scand(const char* text, const char** end) {
  const char* cursor = text + std_strspn(text, " \t");
  const bool negative = take_sign(cursor);
  const double magnitude = take_magnitude(cursor);
  if (end != nullptr) *end = cursor;
  return negative ? -magnitude : magnitude;
}

}  // namespace kandrel
