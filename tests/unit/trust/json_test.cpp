/*
 * Tests the JSON reader, which keeps no tree: a value is a position in the text, and each call
 * scans from there. Paths and member walks yield positions, which the typed getters then decode.
 * Results are checked as codes: -1 for malformed text or the wrong type, -3 for a number out of
 * range, and -4 for something not found or the end of a walk.
 */
#include "platform/security/json.h"

#include "tests/unit/trust/test_bytes.h"

namespace kandrel::test {
namespace {

// A reader over a copy of the text that has no terminator.
struct Json : JSONParser {
  explicit Json(std::string_view source) : copy(source.begin(), source.end()) {
    // The base is constructed before the copy exists, so the parser can be pointed at it only
    // here. The size is passed because no terminator marks the end.
    JSONParser_Ctor(*this, copy.data(), static_cast<int32_t>(copy.size()));
  }
  std::vector<char> copy;
};

// The text of the value at `path`, or else the result code.
std::string look_up(std::string_view source, std::string_view path) {
  const Json json(source);
  JsonPosition position = 0;
  std::string_view value;
  JsonResult result = JSONParser_Lookup(json, 0, path, position);
  if (result == JsonResult::kOk) result = JSONParser_GetJSON(json, position, value);
  // The value is a view into the reader's buffer, which dies with this function, so it is copied
  // into a string first.
  return result == JsonResult::kOk ? std::string(value) : "code " + std::to_string(code(result));
}

TEST(Json, FollowsPaths) {
  const char* source =
      R"( { "a" : [ 1 , {"b":"]\"}"} , [] ] , "ke\u0079": null, "a": 2, "x.y": 3, "ab": {} } )";
  // Keys are matched after their escapes are decoded, the first of two equal keys wins, and a dot
  // always splits the path, which puts "x.y" out of reach. Indexes may have leading zeros.
  // 4294967296 must not be cut to 32 bits, or it would find element 0.
  const std::pair<const char*, const char*> cases[] = {
      {"a.0", "1"},
      {"a.001.b", R"("]\"}")"},
      {"a.2", "[]"},
      {"key", "null"},
      {"ab", "{}"},
      {"a.3", "code -4"},
      {"a.2.0", "code -4"},
      {"ke", "code -4"},
      {"x.y", "code -4"},
      {"ab.c", "code -4"},
      {"a.1x", "code -1"},
      {"a.0.0", "code -1"},
      {"a.4294967296", "code -4"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(look_up(source, path), expected) << path;
}

TEST(Json, StopsAWalkAtMalformedText) {
  for (const char* source : {R"({"a":1e+5,"b":1})", R"({"a" 1,"b":1})", R"({a:1,"b":1})",
                             R"({"a":[?],"b":1})", R"({"b":1)", R"({"b":1,)", R"({"b":"\)", "{", "  "}) {
    EXPECT_EQ(look_up(source, "b"), "code -1") << source;
  }
  // Here the bad value comes after the match and is never read. Still, {"b":1, above fails, since
  // nothing follows its comma.
  EXPECT_EQ(look_up(R"({"b":1,"a":?})", "b"), "1");
}

TEST(Json, WalksMembersAndTellsTheirTypes) {
  JSONParser json;
  // A size of 0 makes the parser take the length from the terminator.
  JSONParser_Ctor(json, R"({"o":{},"a":[],"n":-1,"s":"","b":false,"z":null,"u":e})", 0);
  std::string keys;
  std::vector<int> types;
  JsonPosition iterator = 0, key = 0, value = 0;
  JsonType type{};
  JsonResult result = JSONParser_ObjectEnumInit(json, 0, iterator);
  // The loop stops at the first code other than success, whether from the step or from the type
  // call below. The -4 expected afterwards is the normal end, so a walk broken off by bad text
  // would show.
  while (result == JsonResult::kOk &&
         (result = JSONParser_ObjectNext(json, iterator, key, value)) == JsonResult::kOk) {
    // A key's position is that of its opening quote, so its first letter is one further on.
    keys += json.text[key + 1];
    result = JSONParser_GetType(json, value, type);
    types.push_back(code(type));
  }
  EXPECT_EQ(code(result), -4);
  EXPECT_EQ(keys, "oansbzu");
  // The bare e has no known type and is answered as 0x7fffffff, without ending the walk.
  EXPECT_EQ(types, (std::vector{0, 1, 2, 3, 4, 5, 0x7fffffff}));
  EXPECT_EQ(code(JSONParser_GetType(json, json.text.size(), type)), -1);
}

TEST(Json, DecodesStringsIntoTheRoomThereIs) {
  const struct {
    const char* source;
    size_t room;
    const char* decoded;  // null for a failure
    uint32_t length;
  } cases[] = {
      {R"("\"\/\\\b\f\n\r\t")", 9, "\"/\\\b\f\n\r\t", 9},
      {R"("\u0041\u00e9\u20AC")", 7, "A\xC3\xA9\xE2\x82\xAC", 7},
      {R"("abc")", 4, "abc", 4},
      {R"("abcd")", 4, "abc", 5},
      {R"("a\u20AC")", 0, "", 5},
      {R"("a\u20AC")", 4},
      {R"("\x")", 9},
      {R"("\u12G4")", 9},
      {R"("\u12)", 9},
      {R"("abc)", 9},
      {"12", 9},
  };
  for (const auto& c : cases) {
    // Filled with a visible character, so that a missing terminator would show in the comparison.
    std::vector<char> buffer(c.room, '#');
    uint32_t length = 0;
    EXPECT_EQ(code(JSONParser_GetString(Json(c.source), 0, buffer, &length)), c.decoded ? 0 : -1) << c.source;
    EXPECT_EQ(length, c.length) << c.source;
    if (c.decoded != nullptr && c.room != 0) {
      EXPECT_STREQ(buffer.data(), c.decoded);
    }
  }
}

TEST(Json, ReadsIntegersInAnyNotation) {
  // The two codes differ where the value fits one type alone: 2147483648 is too large for int32_t
  // but not for uint32_t. 18446744073709551617 is 2^64 + 1, which would read as 1 if the sum
  // wrapped in 64 bits.
  const struct {
    const char* source;
    int signed_code, unsigned_code;
    int64_t value;
  } cases[] = {
      {"1200e-2", 0, 0, 12},
      {"1.25e2", 0, 0, 125},
      {"0.05E+2", 0, 0, 5},
      {"7.00", 0, 0, 7},
      {"0e99999999999999999999", 0, 0, 0},
      {"2147483647", 0, 0, 2147483647},
      {"2147483648", -3, 0, 2147483648},
      {"4294967295", -3, 0, 4294967295},
      {"-2147483648", 0, -3, -2147483648LL},
      {"-0", 0, -3, 0},
      {"-2147483649", -3, -3},
      {"4294967296", -3, -3},
      {"18446744073709551617", -3, -3},
      {"5e9", -3, -3},
      {"1.5", -1, -1},
      {"10.0e-1", -1, -1},
      {"15e-1", -1, -1},
      {"0e-2", -1, -1},
      {"true", -1, -1},
      {R"("5")", -1, -1},
      {"-", -1, -1},
      {".5e1", -1, -1},
  };
  for (const auto& c : cases) {
    int32_t as_signed = 1;
    uint32_t as_unsigned = 1;
    EXPECT_EQ(code(JSONParser_GetInt(Json(c.source), 0, as_signed)), c.signed_code) << c.source;
    EXPECT_EQ(code(JSONParser_GetUInt(Json(c.source), 0, as_unsigned)), c.unsigned_code) << c.source;
    // Outputs are compared only after success, and as 64-bit values, so an unsigned result above
    // INT_MAX is not mistaken for a negative one.
    EXPECT_TRUE(c.signed_code != 0 || as_signed == c.value) << c.source;
    EXPECT_TRUE(c.unsigned_code != 0 || as_unsigned == c.value) << c.source;
  }
}

TEST(Json, ReadsFiniteDoubles) {
  const std::pair<const char*, double> finite[] = {
      {"-12.5e1", -125}, {"0.5]", 0.5}, {"9218868437227405312", 9218868437227405312.0}};
  double value = 0;
  for (const auto& [source, expected] : finite) {
    EXPECT_EQ(code(JSONParser_GetDouble(Json(source), 0, value)), 0) << source;
    EXPECT_DOUBLE_EQ(value, expected);
  }
  // A number too large for a double is reported as out of range instead of being handed out as
  // infinity.
  EXPECT_EQ(code(JSONParser_GetDouble(Json("1e999"), 0, value)), -3);
  EXPECT_EQ(code(JSONParser_GetDouble(Json("-1e999"), 0, value)), -3);
  EXPECT_EQ(code(JSONParser_GetDouble(Json("true"), 0, value)), -1);
}

TEST(Json, ReadsOnlyWholeLiterals) {
  bool value = false;
  EXPECT_EQ(code(JSONParser_GetBool(Json("true"), 0, value)), 0);
  EXPECT_TRUE(value);
  EXPECT_EQ(code(JSONParser_GetBool(Json("false,"), 0, value)), 0);
  EXPECT_FALSE(value);
  // A literal must not run on into a letter or digit, though a comma or a bracket may follow it.
  for (const char* source : {"tru", "truez", "true1", "null"}) {
    EXPECT_EQ(code(JSONParser_GetBool(Json(source), 0, value)), -1) << source;
  }
  EXPECT_EQ(code(JSONParser_IsNull(Json("null]"), 0)), 0);
  EXPECT_EQ(code(JSONParser_IsNull(Json("nullZ"), 0)), -1);
}

}  // namespace
}  // namespace kandrel::test
