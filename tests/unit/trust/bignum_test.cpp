/*
 * Tests reading big-endian bytes into 32-bit words and modular exponentiation on them. Operands
 * and expected results both pass through the same reader, so the exponentiation tests rest on the
 * reading test. Bulk agreement comes from a file of vectors, and a table covers the limits on
 * operands.
 */
#include "platform/security/src/bignum.h"

#include "tests/unit/trust/test_bytes.h"

namespace kandrel::test {
namespace {

BIGINT number(const std::string& digits) {
  BIGINT x{};
  EXPECT_EQ(code(pl_secmath_BIGINT_read_unsigned_bin(x, hex(digits))), 0);
  return x;
}

TEST(Bignum, ReadsBigEndianStrings) {
  BIGINT x = number("0000 0102030405");
  // Leading zero bytes do not count: the five that remain fill two words, the least significant
  // first.
  EXPECT_EQ(x.n, 2U);
  EXPECT_EQ(x.a[0], 0x02030405U);
  EXPECT_EQ(x.a[1], 1U);
  EXPECT_EQ(number("0000000000").n, 1U);
  // 768 digits are 384 bytes or 96 words; one byte more is refused with 4.
  EXPECT_EQ(number(std::string(768, 'f')).n, 96U);
  EXPECT_EQ(code(pl_secmath_BIGINT_read_unsigned_bin(x, Blob(385))), 4);
  EXPECT_EQ(code(pl_secmath_BIGINT_read_unsigned_bin(x, {})), 6);
}

TEST(Bignum, ExponentiationAgreesWithLibcrypto) {
  std::ifstream vectors(fixture_path("modexp.txt"));
  int count = 0;
  for (std::string m, e, b, expected; vectors >> m >> e >> b >> expected; ++count) {
    BIGINT result{};
    ASSERT_EQ(code(pl_secmath_BIGINT_modexp(result, number(b), number(e), number(m))), 0)
        << b << "^" << e << " % " << m;
    // The whole array is compared, so words above the result have to be zero as well.
    ASSERT_EQ(result.a, number(expected).a) << b << "^" << e << " % " << m;
  }
  // Without this, a vector file that failed to open would pass with no round run.
  EXPECT_GT(count, 300);
}

TEST(Bignum, HandlesTrivialPowersAndRefusesUnfitOperands) {
  // Four words with 0x40000000 on top are accepted, whereas a top word of 0x3fffffff is refused
  // below.
  const std::string m = "40000000 00000000 00000000 00000001";
  const struct {
    const char* what;
    std::string b, e, m;
    int code;
    std::string result;
  } cases[] = {
      {"exponent 0", "05", "00", m, 0, "01"},
      {"exponent 1", "05", "01", m, 0, "05"},
      {"a power that the modulus divides", "ffffffffffffffff", "02", "ffffffff fffffffe 00000000 00000001", 0,
       "00"},
      {"base equal to the modulus", m, "03", m, 1, "00"},
      {"base longer than the modulus", "01 00000000 00000000 00000000 00000005", "03", m, 1, "00"},
      {"even modulus", "05", "03", "40000000 00000000 00000000 00000002", 1, "00"},
      {"small top word", "05", "03", "3fffffff 00000000 00000000 00000001", 1, "00"},
      {"one word", "05", "03", "80000001", 1, "00"},
      {"odd number of words", "05", "03", "80000000 00000000 00000001", 1, "00"},
  };
  for (const auto& c : cases) {
    BIGINT result{};
    EXPECT_EQ(code(pl_secmath_BIGINT_modexp(result, number(c.b), number(c.e), number(c.m))), c.code)
        << c.what;
    // After a refusal the result must still be zero, which is why those rows expect "00".
    EXPECT_EQ(result.a, number(c.result).a) << c.what;
  }
}

}  // namespace
}  // namespace kandrel::test
