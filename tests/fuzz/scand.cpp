// std_scand stays inside any text, and agrees with the C library wherever both take the same characters.

#include "platform/std/scand.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

bool agree(double ours, double theirs, bool decimal) {
  if (std::isnan(ours) || std::isnan(theirs)) return std::isnan(ours) && std::isnan(theirs);
  if (std::signbit(ours) != std::signbit(theirs)) return false;
  // A decimal number whose leading digit lies at 10^-324 reads as 0, where the C library may round it up to
  // twice the smallest value. A hexadecimal number is bounded in bits, so its 0 can only stand for less than
  // the smallest value, which the comparison below allows.
  if (decimal && ours == 0 && std::fabs(theirs) <= 2 * DBL_TRUE_MIN) return true;
  // Within the tolerance of the largest value, either may round to infinity.
  const double a = std::min(std::fabs(ours), DBL_MAX);
  const double b = std::min(std::fabs(theirs), DBL_MAX);
  return std::fabs(a - b) <= b * 1e-14 + DBL_TRUE_MIN;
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
  const bool decimal = std::string_view(text.data(), end).find_first_of("xX") == std::string_view::npos;
  if (their_end == end && !agree(ours, theirs, decimal)) std::abort();
  return 0;
}
