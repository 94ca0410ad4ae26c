/*
 * Tests the DER reader from the bottom up: lengths, then fields within a parent, then closing
 * nested sequences, then the contents of bit strings, booleans and times. A cursor is opened over
 * the bytes, each field is taken out of its parent's cursor, and the inner sequence is closed
 * before the outer one is ended. The tables expect small result codes, where 0 is success and 3 is
 * the usual answer to malformed input.
 */
#include "platform/security/src/der.h"

#include "tests/unit/trust/test_bytes.h"

namespace kandrel::test {
namespace {

secasn1_data cursor_over(const Blob& contents) { return {contents, contents.size()}; }

TEST(Der, DecodesLengthsThatFit) {
  // Below 0x80 the byte is the length itself; otherwise its low bits say how many length bytes
  // follow, so 820100 is 256. 0xFFFF is also the answer for the indefinite form 80, which is why
  // 82ffff passes with no contents while 820100 needs all 256.
  const struct {
    const char* encoding;
    size_t contents;
    int code;
    uint32_t length;
  } cases[] = {
      {"05", 5, 0, 5},
      {"05", 4, 3, 0},
      {"820100", 256, 0, 256},
      {"820100", 255, 3, 0},
      {"83000100", 256, 0, 256},
      {"83010000", 70000, 3, 0},
      {"82ffff", 0, 0, 0xFFFF},
      {"80", 0, 0, 0xFFFF},
      {"ff", 300, 3, 0},
      {"8201", 0, 3, 0},
      {"", 0, 3, 0},
  };
  for (const auto& c : cases) {
    const Blob bytes = hex(c.encoding) + Blob(c.contents);
    Bytes input = bytes;
    // Starting at 1 shows that a failure writes 0 rather than leaving the variable alone.
    uint32_t length = 1;
    EXPECT_EQ(code(pl_pbl_secasn1_decode_length(input, length)), c.code) << c.encoding;
    EXPECT_EQ(length, c.length) << c.encoding;
    // Success leaves just the contents in the input, while a failure must not consume a byte.
    EXPECT_EQ(input.size(), c.code == 0 ? c.contents : bytes.size()) << c.encoding;
  }
}

TEST(Der, StepsIntoAFieldOnlyWithinItsParent) {
  // Code 1 is a tag other than the one asked for, 2 a parent with nothing left, and 3 a field that
  // is malformed or does not fit. Asking for tag 0 takes the application tag 61 that asking for
  // tag 1 refuses.
  const struct {
    const char* what;
    const char* encoding;
    uint8_t tag;
    int code;
  } cases[] = {
      {"the expected tag", "3003 020105", 2, 0},
      {"a context tag", "3002 a300", 0xA3, 0},
      {"an application tag as any", "3002 6100", 0, 0},
      {"an application tag as a universal one", "3002 6100", 1, 1},
      {"no fields", "3000 020105", 2, 2},
      {"one byte left", "3001 020105", 2, 3},
      {"a high tag number", "3003 1f0100", 0, 3},
      {"a child longer than its parent", "3002 020105", 2, 3},
      {"an indefinite OCTET STRING", "3004 2480 0000", 4, 3},
  };
  for (const auto& c : cases) {
    const Blob bytes = hex(c.encoding);
    secasn1_data outer, inner;
    ASSERT_EQ(code(pl_pbl_secasn1_start(bytes, outer)), 0) << c.what;
    EXPECT_EQ(code(pl_pbl_secasn1_next_field(outer, inner, DerTag{c.tag})), c.code) << c.what;
    // The second byte is the parent's length. A field that was read uses all of it up, and a
    // failed step leaves it whole.
    EXPECT_EQ(outer.len, c.code == 0 ? 0 : bytes[1]) << c.what;
  }
}

// Reads SEQUENCE { SEQUENCE { INTEGER } } and answers the first failure.
int read_nested(const Blob& bytes) {
  secasn1_data outer, inner, number;
  int result = code(pl_pbl_secasn1_start(bytes, outer));
  if (result == 0) result = code(pl_pbl_secasn1_next_field(outer, inner, DerTag::kSequence));
  if (result == 0) result = code(pl_pbl_secasn1_next_field(inner, number, DerTag::kInteger));
  // Closing the inner sequence checks that its contents are used up and moves the outer cursor
  // past its end, so it has to come before the check on the outer one.
  if (result == 0) result = code(pl_pbl_secasn1_close_sequence(outer, inner));
  return result == 0 ? code(pl_pbl_secasn1_end(outer)) : result;
}

TEST(Der, ClosesOnlyWhatWasConsumedExactly) {
  // An indefinite 3080 is closed by two zero bytes, which count towards its parent: 2 + 3 + 2 = 7
  // fits in 3007, but 3006 cuts the second zero off and gives 3.
  const std::pair<const char*, int> cases[] = {
      {"3005 3003 020105", 0},           {"3007 3080 020105 0000", 0},
      {"3080 3080 020105 0000 0000", 0}, {"3006 3004 020105 00", 3},
      {"3006 3003 020105 00", 3},        {"3007 3080 020105 0001", 3},
      {"3006 3080 020105 0000", 3},      {"3080 3003 020105 00", 3},
      {"3105 3003 020105", 1},           {"", 4},
  };
  for (const auto& [encoding, expected] : cases) EXPECT_EQ(read_nested(hex(encoding)), expected) << encoding;
}

TEST(Der, DecodesBitStringsAndBooleans) {
  // The first byte is the number of unused bits in the last one, 0 to 7, so 03 with no bits after
  // it is refused, as is 08.
  const std::pair<const char*, int> cases[] = {{"00", 0}, {"0780", 0}, {"03", 3}, {"0880", 3}, {"", 3}};
  for (const auto& [contents, expected] : cases) {
    secasn1_bit_string bits;
    EXPECT_EQ(code(pl_pbl_secasn1_decode_bit_string(cursor_over(hex(contents)), bits)), expected) << contents;
  }
  bool value = false;
  EXPECT_EQ(code(pl_pbl_secasn1_decode_boolean(cursor_over(hex("05")), value)), 0);
  EXPECT_TRUE(value);
  EXPECT_EQ(code(pl_pbl_secasn1_decode_boolean(cursor_over(hex("0000")), value)), 3);
}

TEST(Der, CountsSecondsFromTheSixthOfJanuary1980) {
  // No row expects 1 as a real time, so it can mark the rows that must fail with 3 and leave the
  // output alone. Text of the right form that names an impossible date or one out of range
  // succeeds with 0 instead.
  constexpr uint32_t kUntouched = 1;
  // Two-digit years from 50 on belong to the 1900s and those below to the 2000s, so 500101 lies
  // before the start and gives 0, while 491231 is the end of 2049.
  const struct {
    const char* time;
    bool utc;
    uint32_t seconds;
  } cases[] = {
      {"800107000000Z", true, 86400},
      {"800105235959Z", true, 0},
      {"500101000000Z", true, 0},
      {"491231235959Z", true, 2208643199},
      {"000229120000Z", true, 635860800},
      {"000301000000Z", true, 635904000},
      {"010229120000Z", true, 0},
      {"000431000000Z", true, 0},
      {"000101240000Z", true, 0},
      {"00 101000000Z", true, 0},
      {"20991231235959Z", false, 3786479999},
      {"21000101000000Z", false, 0},
      {"800107000000Z", false, kUntouched},
      {"8001070000000", true, kUntouched},
  };
  for (const auto& c : cases) {
    uint32_t seconds = kUntouched;
    EXPECT_EQ(code(pl_pbl_secasn1_decode_time(cursor_over(text(c.time)), seconds, c.utc)),
              c.seconds == kUntouched ? 3 : 0)
        << c.time;
    EXPECT_EQ(seconds, c.seconds) << c.time;
  }
}

}  // namespace
}  // namespace kandrel::test
