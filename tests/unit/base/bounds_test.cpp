/*
 * Checks that spans and sums refuse what does not fit: a slice or record comes whole or as no
 * value, and arithmetic that would wrap gives none either.
 */
#include "platform/base/bounds.h"

#include <gtest/gtest.h>

namespace kandrel {
namespace {

TEST(Bounds, ASliceNeverLeavesItsSpan) {
  const uint8_t bytes[8] = {};
  // An empty slice may start at the very end, 8+0, but not behind it. 4+0xfffffffc would be 0 in
  // 32 bits, and 2+UINT64_MAX wraps to 1 in 64.
  const struct {
    uint64_t offset, count;
    bool inside;
  } cases[] = {
      {0, 8, true},           {8, 0, true},           {7, 2, false},
      {9, 0, false},          {4, 0xfffffffc, false}, {0x100000000, 1, false},
      {2, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slice(Bytes(bytes), c.offset, c.count).has_value(), c.inside) << c.offset << "+" << c.count;
  }
}

TEST(Bounds, RecordsAreCopiedAtAnyAlignmentAndOnlyWhole) {
  uint8_t bytes[6] = {};
  EXPECT_TRUE(write_at(bytes, 1, uint32_t{0x11223344}));
  EXPECT_FALSE(write_at(bytes, 3, uint32_t{0xffffffff}));
  // Bytes 2 to 5 are 33 22 11 00, which also shows that the refused write left nothing behind.
  EXPECT_EQ(read_at<uint32_t>(bytes, 2), 0x00112233u);
  EXPECT_EQ(read_at<uint32_t>(bytes, 3), std::nullopt);
}

TEST(Bounds, CheckedArithmeticRefusesToWrap) {
  EXPECT_EQ(checked_add(0xfffffffeu, 1), 0xffffffffu);
  EXPECT_EQ(checked_add(0xffffffffu, 1), std::nullopt);
  EXPECT_EQ(checked_multiply(0x10000u, 0x10000), std::nullopt);
  EXPECT_EQ(checked_align_up(0xfffff000u, 4096), 0xfffff000u);
  EXPECT_EQ(checked_align_up(0xfffff001u, 4096), std::nullopt);
  EXPECT_EQ(align_down(uint64_t{0x0100000000001fff}, kPageSize), 0x0100000000001000u);
}

}  // namespace
}  // namespace kandrel
