#include "platform/std/scand.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <string>

namespace kandrel {
namespace {

struct Case {
  std::string text;
  double value;
  const char* rest = "";
};

void expect_readings(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const char* end = nullptr;
    const double value = std_scand(c.text.c_str(), &end);
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    // To that comparison 0 is next to the smallest value, and infinity next to the largest.
    EXPECT_EQ(std::fpclassify(value), std::fpclassify(c.value)) << c.text;
    EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text;
    EXPECT_STREQ(end, c.rest) << c.text;
  }
}

TEST(Scand, ReadsANumberAndSaysWhereItEnds) {
  expect_readings({
      {" \t-12.5e1,", -125, ","},
      {"+.5", 0.5},
      {"1000", 1000},
      {"007.50", 7.5},
      {"1.2.3", 1.2, ".3"},
      {"1e", 1, "e"},
      {"1E+", 1, "E+"},
      {"1e2.5", 100, ".5"},
      {"2p3", 2, "p3"},
      {"0x1.8p1", 3},
      {"0X1e", 30},
      {"0xg", 0, "xg"},
      {"\n1", 0, "\n1"},
      {"abc", 0, "abc"},
      {"-", -0.0},
      {"", 0},
      {"123456789012345678901234567890", 1.2345678901234567e29},
      {"0.123456789012345678901", 0.12345678901234567},
  });
}

TEST(Scand, ReadsTheWords) {
  expect_readings({{"inf", INFINITY}, {"-Infinityx", -INFINITY, "x"}, {"INFINIT", INFINITY, "INIT"}});
  EXPECT_EQ(std::bit_cast<uint64_t>(std_scand("nAn", nullptr)), 0xffffffffffffffff);
  EXPECT_EQ(std::bit_cast<uint64_t>(std_scand("-nan", nullptr)), 0x7fffffffffffffff);
}

TEST(Scand, CountsTheZerosAfterThePoint) {
  expect_readings({{"0.001", 0.001}, {"0x0.01", 1.0 / 256}, {"0." + std::string(400, '0') + "25e402", 25}});
}

TEST(Scand, KeepsWhatADoubleCanHoldAndClampsTheRest) {
  expect_readings({
      {"0.1e308", 1e307},
      {"0.01e310", 1e308},
      {"1.2345678901234567e-300", 1.2345678901234567e-300},
      {"1.7976931348623157e308", DBL_MAX},
      {"1e-323", 1e-323},
      {"5e-324", 0},
      {"3e-324", 0},
      {"0x1p1023", 0x1p1023},
      {"0x0.1p1027", 0x1p1023},
      {"0x1p1024", INFINITY},
      {"0x1p-1074", 0x1p-1074},
      {"0x1.8p-1075", 0x1p-1074},
      {"0x1p-1075", 0},
      {"0x100p-1082", 0x1p-1074},
      {"0e400", 0},
      {"2e308", INFINITY},
      {"-1e400", -INFINITY},
      {"1e-400", 0},
      {"0x10p1020", INFINITY},
      {"10e99999999999999999999", INFINITY},
      {"0.01e-4294967296", 0},
      {"0x0.1p-99999999999", 0},
  });
}

// Exactly, since near the bounds a reading a few units off would still pass the comparison above.
TEST(Scand, ReadsHexadecimalValuesNearTheBoundsExactly) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0x0.0000000001p1060", 0x1p1020},
      {"0x1000000000000000000p-1094", 0x1p-1022},
      {"0x1000000p-1090", 0x1p-1066},
      {"0x138p-1080", 0x5p-1074},
      // Between half the smallest value and the smallest, a number rounds up; half of it is a tie, which
      // rounds to the even 0, as does anything below.
      {"0x3p-1076", 0x1p-1074},
      {"0x0.0000000000000cp-1022", 0x1p-1074},
      {"0x1.0000000000001p-1075", 0x1p-1074},
      {"0x0.00000000000008p-1022", 0},
      {"0x1.fffffffffffffp-1076", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(std_scand(c.text, nullptr), c.value) << c.text;
}

}  // namespace
}  // namespace kandrel
