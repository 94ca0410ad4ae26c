// The JSON reader: the input is the text, without a terminator.

#include "platform/security/json.h"

#include <array>

using namespace kandrel;

namespace {

// Tries readers for different types on the value at `position`, whatever it really is, and drops
// the results: only where they reach in the text matters here. `depth` bounds the descent into
// members and elements.
void read_as_everything(const JSONParser& json, JsonPosition position, int depth) {
  std::array<char, 8> string;
  std::string_view raw;
  JsonType type{};
  int32_t integer = 0;
  uint32_t number = 0;
  double real = 0;
  bool truth = false;
  (void)JSONParser_GetType(json, position, type);
  (void)JSONParser_GetString(json, position, string, &number);
  (void)JSONParser_GetString(json, position, {}, nullptr);
  (void)JSONParser_GetInt(json, position, integer);
  (void)JSONParser_GetUInt(json, position, number);
  (void)JSONParser_GetDouble(json, position, real);
  (void)JSONParser_GetBool(json, position, truth);
  (void)JSONParser_IsNull(json, position);
  (void)JSONParser_GetJSON(json, position, raw);
  if (depth == 0) return;

  // The second lookup takes the first 16 characters of `raw` as its path, so the input picks paths
  // too; a shorter `raw` is used whole.
  JsonPosition iterator = 0, key = 0, value = 0;
  (void)JSONParser_Lookup(json, position, "a.1.b", value);
  (void)JSONParser_Lookup(json, position, raw.substr(0, 16), value);
  if (JSONParser_ObjectEnumInit(json, position, iterator) == JsonResult::kOk) {
    while (JSONParser_ObjectNext(json, iterator, key, value) == JsonResult::kOk) {
      // Depth 0 reads the key as a value but does not descend into it.
      read_as_everything(json, key, 0);
      read_as_everything(json, value, depth - 1);
    }
  } else if (JSONParser_ArrayEnumInit(json, position, iterator) == JsonResult::kOk) {
    while (JSONParser_ArrayNext(json, iterator, value) == JsonResult::kOk)
      read_as_everything(json, value, depth - 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // which would mean "up to the terminator"
  JSONParser json;
  JSONParser_Ctor(json, reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  read_as_everything(json, 0, 6);
  // Position `size` lies just past the last byte, where nothing of the text is left to read.
  read_as_everything(json, size, 1);
  return 0;
}
