#include "platform/std/buf_bound.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/std/byte_order.h"

namespace kandrel {
namespace {

TEST(BufBound, CountsWhatDoesNotFit) {
  char buffer[] = "......";
  BufBound out;
  BufBound_Init(&out, buffer, 4);
  BufBound_Puts(&out, "0123456789");
  EXPECT_STREQ(buffer, "0123..");
  EXPECT_EQ(BufBound_Wrote(&out), 10);
  EXPECT_EQ(BufBound_ReallyWrote(&out), 4);
  EXPECT_EQ(BufBound_Left(&out), -6);

  BufBound_ForceNullTerm(&out);
  EXPECT_STREQ(buffer, "012");
  EXPECT_EQ(BufBound_Wrote(&out), 11);
}

TEST(BufBound, AdvancesNoFurtherThanTheStartAndTheLargestCount) {
  char buffer[] = "....";
  BufBound out;
  BufBound_Init(&out, buffer, 4);
  BufBound_Advance(&out, -3);
  BufBound_Putc(&out, 'a');
  BufBound_Putnc(&out, 'x', -1);
  BufBound_Advance(&out, INT_MAX);
  BufBound_Putc(&out, 'b');
  EXPECT_STREQ(buffer, "a...");
  EXPECT_EQ(BufBound_Wrote(&out), INT_MAX);
}

TEST(BufBound, WritesRecordsInEitherByteOrder) {
  char buffer[] = "........";
  BufBound out;
  BufBound_Init(&out, buffer, 7);
  BufBound_WriteLE(&out, "abcd", 4, "S");
  BufBound_WriteBE(&out, "efgh", 4, "S");
  EXPECT_STREQ(buffer, "abcdfeg.");
  EXPECT_EQ(BufBound_Wrote(&out), 8);
}

TEST(ByteOrder, ReversesTheFieldsThatItIsTold) {
  const struct {
    const char* fields;
    int size;
    const char* result;
  } cases[] = {
      {"LS", 10, "3210549876"},         {"L", 7, "3210456..."},   {"2Q", 10, "0198765432"},
      {"S0S", 6, "102345...."},         {"S?S", 6, "102345...."}, {"", 4, "0123......"},
      {"4294967298S", 6, "012345...."}, {"S", -1, ".........."},
  };
  for (const auto& c : cases) {
    std::string copy(10, '.');
    EXPECT_EQ(std_CopyBE(copy.data(), 10, "0123456789", c.size, c.fields), std::max(c.size, 0));
    EXPECT_EQ(copy, c.result) << c.fields;
  }
}

}  // namespace
}  // namespace kandrel
