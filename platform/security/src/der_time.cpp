/*
 * Converts the two ASN.1 time formats to seconds since the start of 6 January 1980. The text is
 * split into a calendar time first, which is then validated and counted in days. An impossible
 * date therefore yields 0 seconds with kOk, and only a wrong size or a missing Z is malformed.
 */
#include <array>

#include "platform/security/src/der.h"

namespace kandrel {
namespace {

constexpr size_t kUtcTimeSize = 13;          // YYMMDDHHMMSSZ
constexpr size_t kGeneralizedTimeSize = 15;  // YYYYMMDDHHMMSSZ
constexpr uint32_t kLastUtcYearOfThisCentury = 49;

constexpr uint32_t kFirstYear = 1980;
constexpr uint32_t kLastYear = 2099;  // up to here every fourth year is a leap year
constexpr uint32_t kDaysBeforeEpoch = 5;
constexpr uint32_t kFebruary = 2;
constexpr std::array<uint32_t, 12> kDaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Needs two bytes left; the size check in the decoder guarantees them for every field.
uint32_t take_two_digits(Bytes& text) {
  const uint32_t value = (text[0] - '0') * 10 + (text[1] - '0');
  text = text.subspan(2);
  return value;
}

uint32_t take_year(Bytes& text, bool utc) {
  const uint32_t first = take_two_digits(text);
  if (!utc) return first * 100 + take_two_digits(text);
  // 49 becomes 2049, and 50 becomes 1950, which is later rejected as too early.
  return first + (first > kLastUtcYearOfThisCentury ? 1900 : 2000);
}

uint32_t days_in(uint32_t year, uint32_t month) {
  return kDaysInMonth[month - 1] + (month == kFebruary && year % 4 == 0 ? 1 : 0);
}

bool is_valid(const clk_julian_time& time) {
  // The month is checked before days_in uses it as an index.
  return time.year >= kFirstYear && time.year <= kLastYear && time.month >= 1 &&
         time.month <= kDaysInMonth.size() && time.day >= 1 && time.day <= days_in(time.year, time.month) &&
         time.hour < 24 && time.minute < 60 && time.second < 60;
}

}  // namespace

DerResult pl_pbl_secasn1_decode_time(const secasn1_data& in, uint32_t& seconds, bool utc) {
  Bytes text = in.contents();
  if (text.size() != (utc ? kUtcTimeSize : kGeneralizedTimeSize) || text.back() != 'Z')
    return DerResult::kMalformed;
  clk_julian_time time{.year = take_year(text, utc)};
  for (uint32_t* field : {&time.month, &time.day, &time.hour, &time.minute, &time.second}) {
    *field = take_two_digits(text);
  }
  seconds = pl_pbl_clk_julian_to_secs(time);
  return DerResult::kOk;
}

uint32_t pl_pbl_clk_julian_to_secs(const clk_julian_time& time) {
  if (!is_valid(time)) return 0;
  const uint32_t years = time.year - kFirstYear;
  // (years + 3) / 4 counts the leap days of earlier years: none for 1980, one for 1981. For
  // 2000-03-01 this gives 7305 days, the months add 60, and less the 5 before the epoch that makes
  // 7360 days or 635904000 seconds. The end of 2099 still fits in 32 bits.
  uint32_t days = years * 365 + (years + 3) / 4 + time.day - 1;
  for (uint32_t month = 1; month < time.month; ++month) days += days_in(time.year, month);
  if (days < kDaysBeforeEpoch) return 0;
  return (((days - kDaysBeforeEpoch) * 24 + time.hour) * 60 + time.minute) * 60 + time.second;
}

}  // namespace kandrel
