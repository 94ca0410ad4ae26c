// Reads JSON text in place, for the OEM configuration: nothing is allocated, changed or logged. A value is
// named by its position, the offset at which it starts; position 0 is the root value, even behind whitespace.
// The text is checked only as far as a call has to walk it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kandrel {

struct JSONParser {
  std::string_view text;
};

using JsonPosition = uint32_t;

enum class [[nodiscard]] JsonResult : int32_t{
    kOk = 0,
    kInvalid = -1,  // malformed, or of another type
    kOutOfRange = -3,
    kEnd = -4,  // of the object or array; also a member or index that is not there
};

enum class JsonType : int32_t {
  kObject = 0,
  kArray = 1,
  kNumber = 2,
  kString = 3,
  kBoolean = 4,
  kNull = 5,
  kUnknown = 0x7fffffff,
};

// A length of 0 or less means up to the terminating zero. The text must outlive the reader.
void JSONParser_Ctor(JSONParser& reader, const char* text, int32_t length);

// Judges by the first character.
JsonResult JSONParser_GetType(const JSONParser& reader, JsonPosition position, JsonType& type);

// A walk: EnumInit, and then Next until it answers kEnd. A key's position is that of a string.
JsonResult JSONParser_ObjectEnumInit(const JSONParser& reader, JsonPosition object, JsonPosition& iterator);
JsonResult JSONParser_ObjectNext(const JSONParser& reader, JsonPosition& iterator, JsonPosition& key,
                                 JsonPosition& value);
JsonResult JSONParser_ArrayEnumInit(const JSONParser& reader, JsonPosition array, JsonPosition& iterator);
JsonResult JSONParser_ArrayNext(const JSONParser& reader, JsonPosition& iterator, JsonPosition& element);

JsonResult JSONParser_ArrayLookup(const JSONParser& reader, JsonPosition array, uint32_t index,
                                  JsonPosition& element);
// Finds the first member of that name. A name with a '.' in it is never found.
JsonResult JSONParser_ObjectLookup(const JSONParser& reader, JsonPosition object, std::string_view name,
                                   JsonPosition& key, JsonPosition& value);
// Follows member names and array indices: "lib_vers_pairs.0".
JsonResult JSONParser_Lookup(const JSONParser& reader, JsonPosition start, std::string_view path,
                             JsonPosition& value);

// Decodes a string and terminates it; an empty buffer only measures. `length`, unless null, counts the whole
// string and its terminator, so one above the buffer's size means truncation. An escape that does not fit
// fails.
JsonResult JSONParser_GetString(const JSONParser& reader, JsonPosition position, std::span<char> buffer,
                                uint32_t* length);

// An integer may have a fraction or an exponent (1.25e2, 1200e-2), but not both a point and a negative
// exponent.
JsonResult JSONParser_GetInt(const JSONParser& reader, JsonPosition position, int32_t& value);
// Anything with a minus sign is out of range, even -0.
JsonResult JSONParser_GetUInt(const JSONParser& reader, JsonPosition position, uint32_t& value);
JsonResult JSONParser_GetDouble(const JSONParser& reader, JsonPosition position, double& value);
JsonResult JSONParser_GetBool(const JSONParser& reader, JsonPosition position, bool& value);
JsonResult JSONParser_IsNull(const JSONParser& reader, JsonPosition position);
// The value's own text.
JsonResult JSONParser_GetJSON(const JSONParser& reader, JsonPosition position, std::string_view& json);

}  // namespace kandrel
