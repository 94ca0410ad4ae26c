// The bounded access to the text that the JSON reader's sources share.
#pragma once

#include <algorithm>

#include "platform/security/json.h"

namespace kandrel {

inline constexpr std::string_view kJsonWhitespace = "\t\n\r ";
inline constexpr std::string_view kDecimalDigits = "0123456789";

// Removes and answers the longest start of `text` that consists of these characters.
inline std::string_view take_run(std::string_view& text, std::string_view characters) {
  const std::string_view run = text.substr(0, text.find_first_not_of(characters));
  text.remove_prefix(run.size());
  return run;
}

// Removes the first character if it is this one.
inline bool take_character(std::string_view& text, char character) {
  if (!text.starts_with(character)) return false;
  text.remove_prefix(1);
  return true;
}

// The text from a position to the end; empty for a position beyond it.
inline std::string_view text_from(const JSONParser& reader, JsonPosition position) {
  std::string_view rest = reader.text.substr(std::min<size_t>(position, reader.text.size()));
  if (position == 0) take_run(rest, kJsonWhitespace);
  return rest;
}

// The value of decimal digits, or some value above 32 bits when it is that large.
inline uint64_t ScanU(std::string_view digits) {
  uint64_t value = 0;
  for (const char digit : digits) {
    value = value * 10 + (digit - '0');
    if (value > UINT32_MAX) break;
  }
  return value;
}

}  // namespace kandrel
