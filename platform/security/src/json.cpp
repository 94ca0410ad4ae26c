#include "platform/security/json.h"

#include <array>
#include <charconv>
#include <optional>

#include "platform/security/src/json_text.h"

namespace kandrel {
namespace {

using enum JsonResult;

// What numbers, true, false and null are made of. There is no '+' among them, so 1e+5 ends a walk.
constexpr std::string_view kLiteralCharacters = "0123456789-.Eaeflnrstu";

// What one character of a string, escaped or not, stands for.
struct Character {
  std::array<char, 3> bytes{};
  size_t size = 1;

  [[nodiscard]] std::string_view text() const { return {bytes.data(), size}; }
};

char first_of(std::string_view text) { return text.empty() ? '\0' : text.front(); }

JsonPosition position_of(const JSONParser& reader, std::string_view rest) {
  return reader.text.size() - rest.size();
}

// From behind the opening quote to behind the closing one, or to the end of the text.
void skip_string(std::string_view& rest) {
  while (!rest.empty() && !take_character(rest, '"')) {
    rest.remove_prefix(rest.front() == '\\' && rest.size() > 1 ? 2 : 1);
  }
}

// Passes one value or one separator, and the whitespace behind it. False at a character that JSON does not
// have.
bool Skip(std::string_view& rest) {
  int depth = 0;
  while (!rest.empty()) {
    if (take_character(rest, '"')) {
      skip_string(rest);
    } else if (take_character(rest, '[') || take_character(rest, '{')) {
      ++depth;
    } else if (take_character(rest, ']') || take_character(rest, '}')) {
      --depth;
    } else if (!take_character(rest, ',') && !take_character(rest, ':') &&
               take_run(rest, kLiteralCharacters).empty()) {
      return false;
    }
    take_run(rest, kJsonWhitespace);
    if (depth <= 0) break;
  }
  return true;
}

bool take_separator(std::string_view& rest, char separator) {
  if (!take_character(rest, separator)) return false;
  take_run(rest, kJsonWhitespace);
  return true;
}

// Passes a value and its comma. The closing bracket stays, for the next step to find.
bool pass_item(std::string_view& rest, char closing) {
  return Skip(rest) && (rest.starts_with(closing) || take_separator(rest, ','));
}

JsonResult begin_walk(const JSONParser& reader, JsonPosition position, char opening, JsonPosition& iterator) {
  std::string_view rest = text_from(reader, position);
  if (!take_separator(rest, opening) || rest.empty()) return kInvalid;
  iterator = position_of(reader, rest);
  return kOk;
}

Character utf8(uint16_t code) {
  const auto byte = [](unsigned value) { return static_cast<char>(value); };
  const auto continuation = [&](unsigned bits) { return byte(0x80 | (bits & 0x3F)); };
  if (code < 0x80) return {{byte(code)}, 1};
  if (code < 0x800) return {{byte(0xC0 | code >> 6), continuation(code)}, 2};
  return {{byte(0xE0 | code >> 12), continuation(code >> 6), continuation(code)}, 3};
}

// Takes what follows a backslash. Surrogate pairs are not joined.
std::optional<Character> ReadEscape(std::string_view& rest) {
  constexpr std::string_view kLetters = "\"/\\bfnrt";
  constexpr std::string_view kMeanings = "\"/\\\b\f\n\r\t";
  constexpr size_t kCodeDigits = 4;
  if (const size_t letter = kLetters.find(first_of(rest)); letter != std::string_view::npos) {
    rest.remove_prefix(1);
    return Character{{kMeanings[letter]}};
  }
  if (!take_character(rest, 'u') || rest.size() < kCodeDigits) return std::nullopt;
  const std::string_view digits = rest.substr(0, kCodeDigits);
  uint16_t code = 0;
  if (std::from_chars(digits.begin(), digits.end(), code, 16).ptr != digits.end()) return std::nullopt;
  rest.remove_prefix(kCodeDigits);
  return utf8(code);
}

// Nothing at the end of the text or at a bad escape.
std::optional<Character> take_string_character(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  if (take_character(rest, '\\')) return ReadEscape(rest);
  const Character plain{{rest.front()}};
  rest.remove_prefix(1);
  return plain;
}

bool key_equals(std::string_view key, std::string_view name) {
  if (!take_character(key, '"') || name.find('.') != std::string_view::npos) return false;
  while (!key.starts_with('"')) {
    const auto character = take_string_character(key);
    if (!character || !name.starts_with(character->text())) return false;
    name.remove_prefix(character->size);
  }
  return name.empty();
}

JsonResult step_into(const JSONParser& reader, JsonPosition& position, std::string_view segment) {
  if (text_from(reader, position).starts_with('{')) {
    JsonPosition key = 0;
    return JSONParser_ObjectLookup(reader, position, segment, key, position);
  }
  const std::string_view digits = take_run(segment, kDecimalDigits);
  if (digits.empty() || !segment.empty()) return kInvalid;
  return JSONParser_ArrayLookup(reader, position, std::min<uint64_t>(ScanU(digits), UINT32_MAX), position);
}

bool is_word(std::string_view text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  const char next = first_of(text.substr(word.size()));
  const bool is_letter = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
  return !is_letter && kLiteralCharacters.find(next) == std::string_view::npos;
}

JsonType type_of(char first) {
  switch (first) {
    case '{':
      return JsonType::kObject;
    case '[':
      return JsonType::kArray;
    case '"':
      return JsonType::kString;
    case 't':
    case 'f':
      return JsonType::kBoolean;
    case 'n':
      return JsonType::kNull;
    default:
      return first == '-' || (first >= '0' && first <= '9') ? JsonType::kNumber : JsonType::kUnknown;
  }
}

}  // namespace

void JSONParser_Ctor(JSONParser& reader, const char* text, int32_t length) {
  if (text == nullptr) {
    reader.text = {};
  } else {
    reader.text = length > 0 ? std::string_view(text, length) : std::string_view(text);
  }
}

JsonResult JSONParser_GetType(const JSONParser& reader, JsonPosition position, JsonType& type) {
  const std::string_view rest = text_from(reader, position);
  if (rest.empty()) return kInvalid;
  type = type_of(rest.front());
  return kOk;
}

JsonResult JSONParser_ObjectEnumInit(const JSONParser& reader, JsonPosition object, JsonPosition& iterator) {
  return begin_walk(reader, object, '{', iterator);
}

JsonResult JSONParser_ArrayEnumInit(const JSONParser& reader, JsonPosition array, JsonPosition& iterator) {
  return begin_walk(reader, array, '[', iterator);
}

JsonResult JSONParser_ObjectNext(const JSONParser& reader, JsonPosition& iterator, JsonPosition& key,
                                 JsonPosition& value) {
  std::string_view rest = text_from(reader, iterator);
  if (rest.starts_with('}')) {
    iterator = static_cast<JsonPosition>(kEnd);
    return kEnd;
  }
  if (!rest.starts_with('"') || !Skip(rest) || !take_separator(rest, ':')) return kInvalid;
  const JsonPosition found = position_of(reader, rest);
  if (!pass_item(rest, '}') || rest.empty()) return kInvalid;
  key = iterator;
  value = found;
  iterator = position_of(reader, rest);
  return kOk;
}

JsonResult JSONParser_ArrayNext(const JSONParser& reader, JsonPosition& iterator, JsonPosition& element) {
  std::string_view rest = text_from(reader, iterator);
  if (rest.starts_with(']')) return kEnd;
  if (!pass_item(rest, ']')) return kInvalid;
  element = iterator;
  iterator = position_of(reader, rest);
  return kOk;
}

JsonResult JSONParser_ArrayLookup(const JSONParser& reader, JsonPosition array, uint32_t index,
                                  JsonPosition& element) {
  JsonPosition iterator = 0;
  JsonPosition found = 0;
  JsonResult result = JSONParser_ArrayEnumInit(reader, array, iterator);
  for (uint64_t i = 0; i <= index && result == kOk; ++i)
    result = JSONParser_ArrayNext(reader, iterator, found);
  if (result == kOk) element = found;
  return result;
}

JsonResult JSONParser_ObjectLookup(const JSONParser& reader, JsonPosition object, std::string_view name,
                                   JsonPosition& key, JsonPosition& value) {
  JsonPosition iterator = 0;
  JsonPosition member_key = 0;
  JsonPosition member_value = 0;
  JsonResult result = JSONParser_ObjectEnumInit(reader, object, iterator);
  while (result == kOk) {
    result = JSONParser_ObjectNext(reader, iterator, member_key, member_value);
    if (result == kOk && key_equals(text_from(reader, member_key), name)) {
      key = member_key;
      value = member_value;
      break;
    }
  }
  return result;
}

JsonResult JSONParser_Lookup(const JSONParser& reader, JsonPosition start, std::string_view path,
                             JsonPosition& value) {
  JsonPosition position = start;
  do {
    const std::string_view segment = path.substr(0, path.find('.'));
    if (const JsonResult result = step_into(reader, position, segment); result != kOk) return result;
    path.remove_prefix(segment.size());
  } while (take_character(path, '.'));
  value = position;
  return kOk;
}

JsonResult JSONParser_GetString(const JSONParser& reader, JsonPosition position, std::span<char> buffer,
                                uint32_t* length) {
  std::string_view rest = text_from(reader, position);
  if (!take_character(rest, '"')) return kInvalid;
  size_t count = 0;
  while (!rest.starts_with('"')) {
    const bool escaped = rest.starts_with('\\');
    const auto character = take_string_character(rest);
    if (!character) return kInvalid;
    if (count + character->size < buffer.size()) {
      std::ranges::copy(character->text(), buffer.subspan(count).begin());
    } else if (escaped && !buffer.empty()) {
      return kInvalid;
    }
    count += character->size;
  }
  if (!buffer.empty()) buffer[std::min(count, buffer.size() - 1)] = '\0';
  if (length != nullptr) *length = count + 1;
  return kOk;
}

JsonResult JSONParser_GetBool(const JSONParser& reader, JsonPosition position, bool& value) {
  const std::string_view rest = text_from(reader, position);
  if (!is_word(rest, "true") && !is_word(rest, "false")) return kInvalid;
  value = rest.front() == 't';
  return kOk;
}

JsonResult JSONParser_IsNull(const JSONParser& reader, JsonPosition position) {
  return is_word(text_from(reader, position), "null") ? kOk : kInvalid;
}

JsonResult JSONParser_GetJSON(const JSONParser& reader, JsonPosition position, std::string_view& json) {
  std::string_view value = text_from(reader, position);
  std::string_view rest = value;
  if (value.empty() || !Skip(rest)) return kInvalid;
  value.remove_suffix(rest.size());
  json = value.substr(0, value.find_last_not_of(kJsonWhitespace) + 1);
  return kOk;
}

}  // namespace kandrel
