#include <array>
#include <cmath>

#include "platform/security/src/json_text.h"
#include "platform/std/scand.h"

namespace kandrel {
namespace {

using enum JsonResult;

struct Integer {
  bool negative = false;
  uint64_t magnitude = 0;
};

struct Exponent {
  bool negative = false;
  uint64_t steps = 0;
};

bool all_zeros(std::string_view digits) { return digits.find_first_not_of('0') == std::string_view::npos; }

Exponent take_exponent(std::string_view& text) {
  if (!take_character(text, 'e') && !take_character(text, 'E')) return {};
  const bool negative = !take_character(text, '+') && take_character(text, '-');
  return {negative, ScanU(take_run(text, kDecimalDigits))};
}

// Moves digits of the fraction, and then zeros, into the magnitude.
JsonResult scale_up(uint64_t& magnitude, std::string_view fraction, uint64_t steps) {
  for (; steps > 0 && (magnitude != 0 || !fraction.empty()); --steps) {
    const std::string_view digit = fraction.substr(0, 1);
    fraction.remove_prefix(digit.size());
    magnitude = magnitude * 10 + ScanU(digit);
    if (magnitude > UINT32_MAX) return kOutOfRange;
  }
  return all_zeros(fraction) ? kOk : kInvalid;
}

JsonResult scale_down(uint64_t& magnitude, std::string_view digits, uint64_t steps) {
  if (steps > digits.size() || !all_zeros(digits.substr(digits.size() - steps))) return kInvalid;
  magnitude = ScanU(digits.substr(0, digits.size() - steps));
  return kOk;
}

JsonResult JSONParser_GetU(std::string_view text, Integer& number) {
  number.negative = take_character(text, '-');
  const std::string_view digits = take_run(text, kDecimalDigits);
  if (digits.empty()) return kInvalid;
  number.magnitude = ScanU(digits);
  if (number.magnitude > UINT32_MAX) return kOutOfRange;

  const bool has_point = take_character(text, '.');
  const std::string_view fraction = take_run(text, kDecimalDigits);
  const Exponent exponent = take_exponent(text);
  if (!exponent.negative || exponent.steps == 0) return scale_up(number.magnitude, fraction, exponent.steps);
  return has_point ? kInvalid : scale_down(number.magnitude, digits, exponent.steps);
}

// std_scand reads until a character stops it, and the text need not be terminated. A number that nothing in
// the text would stop is therefore read from a terminated copy.
JsonResult scan_double(std::string_view text, double& value) {
  constexpr std::string_view kSureToStop = ",]}\t\n\r ";
  std::array<char, 128> copy{};
  const char* start = text.data();
  if (text.find_first_of(kSureToStop) == std::string_view::npos) {
    if (text.size() >= copy.size()) return kInvalid;
    text.copy(copy.data(), text.size());
    start = copy.data();
  }
  value = std_scand(start, nullptr);
  return std::isinf(value) ? kOutOfRange : kOk;
}

}  // namespace

JsonResult JSONParser_GetInt(const JSONParser& reader, JsonPosition position, int32_t& value) {
  Integer number;
  if (const JsonResult result = JSONParser_GetU(text_from(reader, position), number); result != kOk)
    return result;
  const auto magnitude = static_cast<int64_t>(number.magnitude);
  const int64_t exact = number.negative ? -magnitude : magnitude;
  if (exact < INT32_MIN) return kOutOfRange;
  value = static_cast<int32_t>(exact);
  return exact > INT32_MAX ? kOutOfRange : kOk;
}

JsonResult JSONParser_GetUInt(const JSONParser& reader, JsonPosition position, uint32_t& value) {
  Integer number;
  if (const JsonResult result = JSONParser_GetU(text_from(reader, position), number); result != kOk)
    return result;
  if (number.negative) return kOutOfRange;
  value = static_cast<uint32_t>(number.magnitude);
  return kOk;
}

JsonResult JSONParser_GetDouble(const JSONParser& reader, JsonPosition position, double& value) {
  JsonType type{};
  if (JSONParser_GetType(reader, position, type) != kOk || type != JsonType::kNumber) return kInvalid;
  return scan_double(text_from(reader, position), value);
}

}  // namespace kandrel
