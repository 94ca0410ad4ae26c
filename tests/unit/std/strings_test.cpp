/*
 * Pins the results of the string, memory and saturating integer helpers at their edges: sizes of
 * zero or below, overlapping buffers, bytes above 0x7f and searches that find nothing. The copy
 * tests reuse one buffer from step to step, so each expectation depends on the calls before it.
 * The integer helpers are checked while compiling.
 */
#include "platform/std/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/std/memory.h"
#include "platform/std/smath.h"

namespace kandrel {
namespace {

TEST(Strings, BoundedCopiesCutAndReportTheWholeLength) {
  char text[] = "......";
  // With a size of 0 or -1 nothing is written, yet the answer is still the source's length.
  EXPECT_EQ(std_strlcpy(text, "abcdef", 0), 6);
  EXPECT_EQ(std_strlcpy(text, "abcdef", -1), 6);
  // All 3 bytes of the size count as the existing text, so the answer is 3 + 2 and the buffer
  // stays as it was.
  EXPECT_EQ(std_strlcat(text, "ab", 3), 5);  // no terminator within the size
  EXPECT_STREQ(text, "......");
  EXPECT_EQ(std_strlcpy(text, "abcdef", 4), 6);
  EXPECT_STREQ(text, "abc");
  // The whole text would be 3 + 5 = 8 long; a size of 6 keeps five characters and the terminator.
  EXPECT_EQ(std_strlcat(text, "defgh", 6), 8);
  EXPECT_STREQ(text, "abcde");
  // Source and destination overlap here: "cde" moves down by two within the same buffer.
  EXPECT_EQ(std_strlcpy(text, text + 2, 6), 3);
  EXPECT_STREQ(text, "cde");

  char16_t wide[4];
  EXPECT_EQ(std_wstrlcpy(wide, u"\u0100b", 4), 2);
  // Sizes count char16_t units, not bytes: two units are there, one more fits before the
  // terminator, and 2 + 2 is reported.
  EXPECT_EQ(std_wstrlcat(wide, u"cd", 4), 4);
  EXPECT_EQ(std::u16string(wide), u"\u0100bc");
}

TEST(Strings, ComparesUnsignedAndFoldsOnlyLetters) {
  // The answer is the difference of the first unequal bytes taken as unsigned, 0xf0 - 0x10; signed
  // bytes would turn the sign round.
  EXPECT_EQ(std_strcmp("a\xf0", "a\x10"), 0xe0);
  EXPECT_EQ(std_strcmp("a", "ab"), -'b');
  EXPECT_EQ(std_strncmp("abc", "abd", 2), 0);
  EXPECT_EQ(std_strncmp("a", "b", -1), 0);
  EXPECT_EQ(std_stricmp("AbC", "aBd"), -1);
  // These two differ by 0x20, just as the cases of a letter do, so folding by that bit alone would
  // make them equal.
  EXPECT_EQ(std_stricmp("[", "{"), -0x20);
  EXPECT_EQ(std_wstrcmp(u"\uf000", u"\u1000"), 0xe000);
  EXPECT_EQ(std_memcmp("\0\xff", "\0\x01", 2), 0xfe);
  // Lowering keeps the bits above the low byte, 0x141 to 0x161, while raising drops them, 0x161 to
  // 0x41.
  EXPECT_EQ(std_tolower(0x141), 0x161);
  EXPECT_EQ(std_toupper(0x161), 0x41);
}

TEST(Strings, SearchesAnswerThePlaceNullOrTheEnd) {
  const char* const s = "aaab.Cpp";
  constexpr int kNone = -1;
#define SEARCH(call, offset) \
  { #call, call, offset }
  const struct {
    const char* call;
    const char* found;
    int offset;
  } cases[] = {
      SEARCH(std_strchr(s, 'b'), 3),          SEARCH(std_strchr(s, 0), 8),
      SEARCH(std_strchr(s, 'z'), kNone),      SEARCH(std_strchr(nullptr, 'a'), kNone),
      SEARCH(std_strchrend(s, 'z'), 8),       SEARCH(std_strrchr(s, 'a'), 2),
      SEARCH(std_strrchr(s, 0), 8),           SEARCH(std_strchrs(s, "z"), kNone),
      SEARCH(std_strchrsend(s, "p."), 4),     SEARCH(s + std_strspn(s, "aab"), 4),
      SEARCH(std_strbegins(s, "aa"), 2),      SEARCH(std_strbegins(s, "AA"), kNone),
      SEARCH(std_stribegins(s, "AA"), 2),     SEARCH(std_strends(s, ".cpp"), kNone),
      SEARCH(std_striends(s, ".cpp"), 4),     SEARCH(std_strends(s, "xaaab.Cpp"), kNone),
      SEARCH(std_memchr(s, 0x161, 8), kNone), SEARCH(std_memchr(s, 'b', 3), kNone),
      SEARCH(std_memchrend(s, 'b', 2), 2),    SEARCH(std_memchrend(s, 'b', -1), 0),
      SEARCH(std_memrchr(s, 'a', 2), 1),      SEARCH(std_memrchrbegin(s, 'z', 8), 0),
      SEARCH(std_memchrsend(s, "z", 9), 9),   SEARCH(std_memstr(s, "aab", 4), 1),
      SEARCH(std_memstr(s, "aab", 3), kNone), SEARCH(std_memstr(s, "", 0), 0),
  };
#undef SEARCH
  // Results are compared as offsets from s, with -1 for null, so that a search that answers the
  // end (8) is told apart from one that answers null.
  for (const auto& c : cases) EXPECT_EQ(c.found != nullptr ? c.found - s : kNone, c.offset) << c.call;

  const char16_t* const wide = u"abab";
  EXPECT_EQ(std_wstrchr(wide, 0), wide + 4);
  EXPECT_EQ(std_wstrchr(wide, u'c'), nullptr);
  EXPECT_EQ(std_wstrrchr(wide, u'a'), wide + 2);
}

TEST(Memory, CopiesTheSmallerOfTheTwoSizes) {
  char bytes[] = "......";
  // A negative size on either side is refused with -1, and the fill below writes nothing for one.
  EXPECT_EQ(std_memscpy(bytes, -1, "abc", 3), -1);
  EXPECT_EQ(std_memsmove(bytes, 6, "abc", -1), -1);
  EXPECT_EQ(memscpy(bytes, 6, nullptr, 0), 0U);
  std_memset(bytes, 'x', -1);
  EXPECT_STREQ(bytes, "......");
  EXPECT_EQ(memscpy(bytes, 4, "0123456789", 10), 4U);
  // The regions overlap: "012" must arrive whole one place further on, which a plain forward copy
  // would smear into "000".
  EXPECT_EQ(std_memsmove(bytes + 1, 5, bytes, 3), 3);
  EXPECT_STREQ(bytes, "0012..");
}

static_assert(smath_Add(INT_MAX, 1) == INT_MAX && smath_Add(-2, 5) == 3);
static_assert(smath_Sub(INT_MIN, 1) == INT_MIN && smath_Sub(0, INT_MIN) == INT_MAX);
// Both products are 2^32 in magnitude, whose low 32 bits are 0, so a wrapped product would show as
// 0 instead of the bound.
static_assert(smath_Mul(65536, 65536) == INT_MAX && smath_Mul(-65536, 65536) == INT_MIN);

}  // namespace
}  // namespace kandrel
