// std_scand stays inside any text, and agrees with the C library wherever both take the same characters:
// for a hexadecimal number exactly, but for what its rules on digits explain.

#include "platform/std/scand.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kSignificantHexDigits = 60;
constexpr int kDoubleBits = DBL_MANT_DIG;

bool agree_decimal(double ours, double theirs) {
  if (std::isnan(ours) || std::isnan(theirs)) return std::isnan(ours) && std::isnan(theirs);
  if (std::signbit(ours) != std::signbit(theirs)) return false;
  // A decimal number whose leading digit lies at 10^-324 reads as 0, where the C library may round it up to
  // twice the smallest value.
  if (ours == 0 && std::fabs(theirs) <= 2 * DBL_TRUE_MIN) return true;
  // Within the tolerance of the largest value, either may round to infinity.
  const double a = std::min(std::fabs(ours), DBL_MAX);
  const double b = std::min(std::fabs(theirs), DBL_MAX);
  return std::fabs(a - b) <= b * 1e-14 + DBL_TRUE_MIN;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number as the reader sees it.
struct HexReading {
  std::string text;      // the number, with each digit past the 60th significant one made a 0
  bool rounded = false;  // whether the significant digits that are kept hold more bits than a double
};

// `text` is a hexadecimal number: blanks, a sign, "0x", the digits and an exponent.
//
// The reader keeps 60 significant digits and drops the rest without rounding, those before the point keeping
// their place: so the C library is to read the text with those digits made zeros. They matter at a tie only,
// which a number below the smallest normal value can meet with a single kept digit ("0x1p-1075").
HexReading read_hexadecimal(std::string_view text) {
  HexReading reading{std::string(text)};
  size_t at = text.find_first_of("xX") + 1;
  std::string kept;  // the significant digits, from the first that is not 0
  for (; at < text.size(); ++at) {
    if (text[at] == '.') continue;
    const int value = hex_value(text[at]);
    if (value < 0) break;
    if (kept.size() == kSignificantHexDigits) {
      reading.text[at] = '0';
    } else if (!kept.empty() || value != 0) {
      kept += text[at];
    }
  }
  while (!kept.empty() && kept.back() == '0') kept.pop_back();
  if (!kept.empty()) {
    const auto first = static_cast<unsigned>(hex_value(kept.front()));
    const auto last = static_cast<unsigned>(hex_value(kept.back()));
    const int bits = 4 * static_cast<int>(kept.size() - 1) + std::bit_width(first) - std::countr_zero(last);
    reading.rounded = bits > kDoubleBits;
  }
  return reading;
}

// The C library's reading of `text`, rounded in the given direction.
double read_rounded(const std::string& text, int direction) {
  std::fesetround(direction);
  const double value = std::strtod(text.c_str(), nullptr);
  std::fesetround(FE_TONEAREST);
  return value;
}

// The kept digits become a double by Horner's rule. Where they fit in one that is exact, and only the scaling
// rounds, to nearest like the C library. Where they hold more bits, Horner's rule rounds, and the scaling may
// round once more: then the reader may give either double next to the number, which are what the C library
// gives rounding down and rounding up.
bool agree_hexadecimal(double ours, std::string_view text) {
  const HexReading reading = read_hexadecimal(text);
  const double theirs = std::strtod(reading.text.c_str(), nullptr);
  if (std::signbit(ours) != std::signbit(theirs)) return false;
  if (!reading.rounded) return ours == theirs;
  const double down = std::fabs(read_rounded(reading.text, FE_DOWNWARD));
  const double up = std::fabs(read_rounded(reading.text, FE_UPWARD));
  const double magnitude = std::fabs(ours);
  return std::min(down, up) <= magnitude && magnitude <= std::max(down, up);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(size + 1);
  std::copy_n(data, size, text.begin());

  const char* end = nullptr;
  const double ours = kandrel::std_scand(text.data(), &end);
  if (end < text.data() || end > text.data() + std::strlen(text.data())) std::abort();

  char* their_end = nullptr;
  const double theirs = std::strtod(text.data(), &their_end);
  if (their_end != end) return 0;
  const std::string_view taken(text.data(), end);
  const bool hexadecimal = taken.find_first_of("xX") != std::string_view::npos;
  if (hexadecimal ? !agree_hexadecimal(ours, taken) : !agree_decimal(ours, theirs)) std::abort();
  return 0;
}
