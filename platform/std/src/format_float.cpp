#include "platform/std/src/format_float.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "platform/std/format.h"
#include "platform/std/smath.h"
#include "platform/std/src/digits.h"
#include "platform/std/src/dtoa.h"
#include "platform/std/strings.h"

namespace kandrel {
namespace {

constexpr int kDefaultPrecision = 6;
constexpr int kSmallestFixedExponent = -4;  // below this "g" turns scientific
constexpr int kTextSize = 420;

enum class Notation { kFixed, kScientific, kHexadecimal };

struct Number {
  Notation notation = Notation::kFixed;
  FloatDigits digits;
  int exponent = 0;
};

enum class FloatKind { kNegativeInfinity, kPositiveInfinity, kNan, kFinite };

FloatKind fp_check_special_cases(double value) {
  if (std::isfinite(value)) return FloatKind::kFinite;
  if (std::isnan(value)) return FloatKind::kNan;
  return value < 0 ? FloatKind::kNegativeInfinity : FloatKind::kPositiveInfinity;
}

std::string_view special_text(FloatKind kind, char letter) {
  const bool upper = letter == 'E' || letter == 'F' || letter == 'G';
  if (kind == FloatKind::kNan) return upper ? "NAN" : "nan";
  if (kind == FloatKind::kNegativeInfinity) return upper ? "-INF" : "-inf";
  return upper ? "INF" : "inf";
}

// The powers of ten of the smallest values underflow, so those values are lifted first.
double divide_by_power_of_ten(double value, int exponent) {
  constexpr int kLift = 32;
  if (exponent >= std::numeric_limits<double>::min_exponent10) return value / fp_pow_10(exponent);
  return value * fp_pow_10(kLift) / fp_pow_10(exponent + kLift);
}

Status to_fixed(double value, int places, Number& number) {
  number.notation = Notation::kFixed;
  return std_dtoa_decimal(fp_round(value, places), places, number.digits);
}

Status to_scientific(double value, int places, Number& number) {
  number.notation = Notation::kScientific;
  if (value == 0) return std_dtoa_decimal(value, places, number.digits);
  number.exponent = fp_log_10(value);
  double mantissa = fp_round(divide_by_power_of_ten(value, number.exponent), places);
  if (std::fabs(mantissa) >= kDecimal) {
    mantissa /= kDecimal;
    ++number.exponent;
  }
  return std_dtoa_decimal(mantissa, places, number.digits);
}

Status to_general(double value, int significant, Number& number) {
  if (value == 0) return to_fixed(value, significant, number);
  const int exponent = fp_log_10(value);
  if (exponent >= kSmallestFixedExponent && exponent < significant) {
    return to_fixed(value, smath_Sub(significant - 1, exponent), number);
  }
  return to_scientific(value, significant - 1, number);
}

Status to_number(const Conversion& conversion, double value, Number& number) {
  const int precision = conversion.has_precision() ? conversion.precision : kDefaultPrecision;
  switch (std_tolower(conversion.letter)) {
    case 'e':
      return to_scientific(value, precision, number);
    case 'f':
      return to_fixed(value, precision, number);
    case 'g':
      return to_general(value, std::max(precision, 1), number);
    default:
      number.notation = Notation::kHexadecimal;
      return std_dtoa_hex(value, conversion.precision, conversion.letter, number.digits, number.exponent);
  }
}

void put_fraction(const Conversion& conversion, const char* digits, BufBound* out) {
  int count = std_strlen(digits);
  if (std_tolower(conversion.letter) == 'g' && !conversion.alternate) {
    while (count > 0 && digits[count - 1] == '0') --count;
  }
  if (count > 0 || conversion.alternate) BufBound_Putc(out, '.');
  BufBound_Write(out, digits, count);
}

// The parts of `text` point into `buffer`.
Status ConvertFloat(const Conversion& conversion, double value, std::array<char, kTextSize>& buffer,
                    ConvertedText& text) {
  Number number;
  TRY(to_number(conversion, value, number));
  const bool upper = std_tolower(conversion.letter) != conversion.letter;

  BufBound out;
  BufBound_Init(&out, buffer.data(), kTextSize);
  for (const char sign : conversion.sign(value < 0)) BufBound_Putc(&out, sign);
  if (number.notation == Notation::kHexadecimal) BufBound_Puts(&out, upper ? "0X" : "0x");
  char* const body = buffer.data() + BufBound_ReallyWrote(&out);

  BufBound_Puts(&out, number.digits.whole.data());
  put_fraction(conversion, number.digits.fraction.data(), &out);
  if (number.notation == Notation::kScientific) {
    BufBound_Printf(&out, "%c%+.2d", upper ? 'E' : 'e', number.exponent);
  } else if (number.notation == Notation::kHexadecimal) {
    BufBound_Printf(&out, "%c%+d", upper ? 'P' : 'p', number.exponent);
  }
  text = {{buffer.data(), body}, {body, buffer.data() + BufBound_ReallyWrote(&out)}};
  return OBU_SUCCESS;
}

}  // namespace

Status FormatFloat(Conversion conversion, double value, BufBound* out) {
  std::array<char, kTextSize> buffer;
  ConvertedText text;
  if (const FloatKind kind = fp_check_special_cases(value); kind == FloatKind::kFinite) {
    TRY(ConvertFloat(conversion, value, buffer, text));
  } else {
    text.body = special_text(kind, conversion.letter);
    conversion.zero_pad = false;
  }
  place(conversion, text, out);
  return OBU_SUCCESS;
}

}  // namespace kandrel
