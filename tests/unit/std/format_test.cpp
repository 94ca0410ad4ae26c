#include "platform/std/format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace kandrel {
namespace {

using namespace std::string_literals;

// Also checks that every smaller buffer gets the beginning of the text, a terminator, and nothing beyond.
std::string print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = std_vsnprintf(nullptr, 0, format, args);
  std::string whole(length + 1, '~');
  EXPECT_EQ(std_vsnprintf(whole.data(), length + 1, format, args), length);
  for (int size = -1; size <= length + 1; ++size) {
    std::string expected = size > 0 ? whole.substr(0, size - 1) + '\0' : "";
    expected.resize(length + 8, '~');
    std::string buffer(length + 8, '~');
    EXPECT_EQ(std_vsnprintf(buffer.data(), size, format, args), length);
    EXPECT_EQ(buffer, expected) << format << " into " << size;
  }
  va_end(args);
  whole.pop_back();
  return whole;
}

template <typename Value>
struct Case {
  const char* format;
  Value value;
  const char* text;
};

template <typename Value>
void expect_texts(std::initializer_list<Case<Value>> cases) {
  for (const auto& c : cases) EXPECT_EQ(print(c.format, c.value), c.text) << c.format << " of " << c.value;
}

TEST(Format, PlacesIntegers) {
  expect_texts<int>({
      {"%d", INT_MIN, "-2147483648"},
      {"%u", -1, "4294967295"},
      {"%+i", 7, "+7"},
      {"% d", 7, " 7"},
      {"%+u", 7, "7"},
      {"%05d", -42, "-0042"},
      {"%05.3d", -42, " -042"},
      {"%-5d|", 42, "42   |"},
      {"%.0d", 0, ""},
      {"%.d", 0, ""},
      {"%#x", 0, "0"},
      {"%#x", 255, "0xff"},
      {"%#06X", 255, "0X00FF"},
      {"%#o", 8, "010"},
      {"%#.4o", 8, "0010"},
      {"%hhx", 0x1234, "1234"},
      {"%hd", 70000, "70000"},
      {"%zu", 9, "9"},
      {"%lx", -1, "ffffffff"},
      {"%p", 0xab34, "0000AB34"},
      {"%010p", 1, "  00000001"},
      {"%#p", 1, "0X00000001"},
  });
}

TEST(Format, PrintsAZeroUnderTheZeroFlag) {
  expect_texts<int>({{"%0x", 0, "0"}, {"%-05d|", 0, "0    |"}, {"%+01d", 0, "+0"}});
}

TEST(Format, TakesWideArgumentsAndStars) {
  EXPECT_EQ(print("%d %lld %jx %Lu %d", 1, LLONG_MIN, 0x123456789abULL, 5ULL, 2),
            "1 -9223372036854775808 123456789ab 5 2");
  EXPECT_EQ(print("%#llo", ULLONG_MAX), "01777777777777777777777");
  EXPECT_EQ(print("%*d|%*.*d|%.*d", -5, 42, 5, 3, 7, -1, 0), "42   |  007|0");
}

TEST(Format, PlacesStringsAndCharacters) {
  EXPECT_EQ(print("%s|%3s|%-4s|%04s|%.2s", nullptr, nullptr, "ab", "ab", "abc"), "|   |ab  |00ab|ab");
  EXPECT_EQ(print("%3c%c!", 0x141, 0), "  A\0!"s);
  const std::vector<char> unterminated{'a', 'b'};
  EXPECT_EQ(print("%.2s", unterminated.data()), "ab");
}

TEST(Format, PrintsTheLetterOfAnUnknownConversionAndTakesNoArgument) {
  EXPECT_EQ(print("%% %5n %d", 3), "% n 3");
  EXPECT_EQ(print("cut %-5.2l"), "cut ");
  EXPECT_EQ(print(nullptr), "");

  char text[8];
  const char* volatile format = "%f %d";  // hidden from the compiler's check
  EXPECT_EQ(std_strlprintf(text, sizeof text, format, 12), 4);
  EXPECT_STREQ(text, "f 12");
}

TEST(Format, StopsCountingAtTheLargestLength) {
  char text[4];
  const char* volatile format = "%*d%*d";  // hidden from the compiler's check
  EXPECT_EQ(std_snprintf(text, sizeof text, format, INT_MIN, 1, INT_MAX, 2), 0x7ffffffe);
  EXPECT_STREQ(text, "1  ");
}

TEST(FormatFloat, RoundsHalvesAwayFromZero) {
  expect_texts<double>({
      {"%.2f", 1.005, "1.01"},
      {"%.0f", -2.5, "-3"},
      {"%.0f", 0.5, "1"},
      {"%.1f", 9.96, "10.0"},
      {"%.2e", 9.9999, "1.00e+01"},
      {"%.2f", -0.001, "-0.00"},
  });
}

TEST(FormatFloat, ChoosesTheNotation) {
  expect_texts<double>({
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00001, "1e-05"},
      {"%G", 123456789, "1.23457E+08"},
      {"%g", 100, "100"},
      {"%#g", 100, "100.000"},
      {"%.0g", 25, "3e+01"},
      {"%g", 0, "0"},
      {"%e", 0, "0.000000e+00"},
      {"%E", -1.5e-100, "-1.500000E-100"},
      {"%#.0f", 3, "3."},
      {"%a", 1, "0x8p-3"},
      {"%.3A", 1.5, "0XC.000P-3"},
      {"%a", -0.1, "-0xc.cccccccccccdp-7"},
      {"%.1a", 0.1, "0xc.cp-7"},
      {"%a", 0, "0x0p+0"},
      {"%a", 5e-324, "0x8p-1077"},
  });
}

TEST(FormatFloat, PlacesSignsAndSpecialValues) {
  expect_texts<double>({
      {"%+f", 1.5, "+1.500000"},
      {"% .1f", 1.5, " 1.5"},
      {"%07.1f", -1.5, "-0001.5"},
      {"%-6.1f|", 1.5, "1.5   |"},
      {"%+09a", 1, "+0x008p-3"},
      {"%+06f", INFINITY, "   inf"},
      {"%F", -INFINITY, "-INF"},
      {"%G", -NAN, "NAN"},
      {"%A", NAN, "nan"},
  });
}

TEST(FormatFloat, PrintsTheExactIntegerPartAndTheExtremes) {
  expect_texts<double>({
      {"%.0f", 1234567890123456, "1234567890123456"},
      {"%.0f", 4503599627370497, "4503599627370497"},
      {"%.1f", 1e23, "99999999999999991611392.0"},
      {"%e", 5e-324, "4.940656e-324"},
      {"%g", DBL_MIN, "2.22507e-308"},
      {"%e", DBL_MAX, "1.797693e+308"},
  });
  char largest[400];
  std::snprintf(largest, sizeof largest, "%.0f", -DBL_MAX);
  EXPECT_EQ(print("%.*f", INT_MAX, -DBL_MAX), largest + "."s + std::string(99, '0'));
}

TEST(FormatFloat, SurvivesARunOfNines) {
  expect_texts<double>({{"%.1f", 0.94999, "0.9"}, {"%.2f", 0.194999, "0.19"}});

  // Whatever lies just below a rounding boundary must come out on one side of it or the other.
  for (int thousandths = 5; thousandths < 20'000; thousandths += 10) {
    for (const double gap : {1e-5, 1e-6, 1e-7, 1e-8}) {
      const double value = thousandths / 1000.0 - gap;
      char text[16];
      std_snprintf(text, sizeof text, "%.2f", value);
      ASSERT_NEAR(std::stod(text), value, 0.00502) << text;
    }
  }
}

TEST(FormatFloat, KeepsTwelveDigitsAtEveryMagnitude) {
  std::mt19937 random(1);
  for (int exponent = -1074; exponent < 1024; ++exponent) {
    const double value = std::ldexp(std::uniform_real_distribution(1.0, 2.0)(random), exponent);
    char text[32];
    std_snprintf(text, sizeof text, "%.12e", value);
    ASSERT_NEAR(std::strtod(text, nullptr) / value, 1, 1e-12) << text;
  }
}

}  // namespace
}  // namespace kandrel
