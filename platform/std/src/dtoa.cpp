#include "platform/std/src/dtoa.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "platform/std/smath.h"
#include "platform/std/src/digits.h"

namespace kandrel {
namespace {

constexpr std::array kPowers{1e1, 1e2, 1e4, 1e8, 1e16, 1e32, 1e64, 1e128, 1e256};
constexpr std::array kReciprocals{1e-1, 1e-2, 1e-4, 1e-8, 1e-16, 1e-32, 1e-64, 1e-128, 1e-256};

constexpr int kWordBits = std::numeric_limits<uint64_t>::digits;

// How many places behind the last printed one the two biases of the fraction lie.
constexpr int kDigitBiasPlaces = 4;
constexpr int kRemainderBiasPlaces = 6;

// Exact for every double: the top 64 bits are converted, and the digits are then doubled as often
// as the exponent asks.
void write_whole(double whole, std::span<char> text) {
  constexpr int kMaxShift = 28;  // a shifted digit and its carry still fit 32 bits
  int bits = 0;
  std::frexp(whole, &bits);
  int doublings = std::max(bits - kWordBits, 0);
  auto top = static_cast<uint64_t>(std::ldexp(whole, -doublings));

  size_t count = 0;  // least significant first, until the end
  do {
    text[count++] = kLowerDigits[top % kDecimal];
    top /= kDecimal;
  } while (top != 0);

  for (; doublings > 0; doublings -= kMaxShift) {
    const int shift = std::min(doublings, kMaxShift);
    uint32_t carry = 0;
    for (char& digit : text.first(count)) {
      carry += static_cast<uint32_t>(digit - '0') << shift;
      digit = kLowerDigits[carry % kDecimal];
      carry /= kDecimal;
    }
    for (; carry != 0; carry /= kDecimal) text[count++] = kLowerDigits[carry % kDecimal];
  }
  std::reverse(text.data(), text.data() + count);
}

// The biases lift a fraction that binary rounding left just short of a digit: 1.005 rounds to
// 1.00999..., which must print as 1.01. Returns false when they lift a run of real nines instead,
// which would need a carry into digits that are already written.
bool write_biased_fraction(double fraction, int places, std::span<char> text) {
  int place = -places;
  for (char& digit : text) {
    const auto lifted = [&](int bias_places) {
      return static_cast<int>((fraction + fp_pow_10(smath_Sub(place, bias_places))) * kDecimal);
    };
    const int shown = lifted(kDigitBiasPlaces);
    const int taken = lifted(kRemainderBiasPlaces);
    if (shown < 0 || shown >= kDecimal) return false;
    if (shown != taken && &digit != &text.back()) return false;
    digit = kLowerDigits[shown];
    fraction = fraction * kDecimal - taken;
    ++place;
  }
  return true;
}

void write_plain_fraction(double fraction, std::span<char> text) {
  for (char& digit : text) {
    double leading = 0;
    fraction = std::modf(fraction * kDecimal, &leading);
    digit = kLowerDigits[static_cast<int>(leading)];
  }
}

}  // namespace

double fp_pow_10(int exponent) {
  const auto bits = static_cast<unsigned>(exponent);
  unsigned magnitude = exponent < 0 ? -bits : bits;
  double power = 1;
  for (const double factor : exponent < 0 ? kReciprocals : kPowers) {
    if ((magnitude & 1U) != 0) power *= factor;
    magnitude >>= 1U;
  }
  if (magnitude == 0) return power;
  return exponent < 0 ? 0 : std::numeric_limits<double>::infinity();
}

int fp_log_10(double value) { return static_cast<int>(std::floor(std::log10(std::fabs(value)))); }

double fp_round(double value, int places) {
  // From here on a double has no fraction, and adding a half would round odd numbers up.
  constexpr double kAlwaysWhole = 0x1p52;
  if (std::fabs(value) >= kAlwaysWhole) return value;
  const double half = fp_pow_10(-places) / 2;
  return value < 0 ? value - half : value + half;
}

Status std_dtoa_decimal(double value, int places, FloatDigits& digits) {
  if (!std::isfinite(value)) return OBU_EMALFORMED;
  digits = {};
  double whole = 0;
  const double fraction = std::modf(std::fabs(value), &whole);
  write_whole(whole, digits.whole);

  const auto count = static_cast<size_t>(std::clamp(places, 0, kMaxFractionDigits));
  const std::span text(digits.fraction.data(), count);
  if (!write_biased_fraction(fraction, places, text)) write_plain_fraction(fraction, text);
  return OBU_SUCCESS;
}

Status std_dtoa_hex(double value, int places, char letter, FloatDigits& digits, int& exponent) {
  if (!std::isfinite(value)) return OBU_EMALFORMED;
  digits = {};
  const double normalized = std::frexp(std::fabs(value), &exponent);
  auto bits = static_cast<uint64_t>(std::ldexp(normalized, kWordBits));
  if (bits != 0) exponent -= kBitsPerHexDigit;

  const char* alphabet = letter == 'A' ? kUpperDigits : kLowerDigits;
  const auto take_digit = [&] {
    const char digit = alphabet[bits >> (kWordBits - kBitsPerHexDigit)];
    bits <<= kBitsPerHexDigit;
    return digit;
  };
  digits.whole[0] = take_digit();
  char* next = digits.fraction.data();
  if (places < 0) {
    while (bits != 0) *next++ = take_digit();
  } else {
    std::generate_n(next, std::min(places, kMaxFractionDigits), take_digit);
  }
  return OBU_SUCCESS;
}

}  // namespace kandrel
