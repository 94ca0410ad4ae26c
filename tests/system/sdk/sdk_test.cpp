#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using Sdk = SystemTest;

TEST_F(Sdk, EveryDeclaredCallBindsFromCAndFromCxx) { EXPECT_EQ(shell().open("every_call").invoke(0), 0); }

class Fatal : public SystemTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(Fatal, IsLoggedAndCrashesTheProcessWithAReport) {
  const char* const lines[] = {"assertion failed: method != 0", "operator new: out of memory", "range_check"};
  EXPECT_EQ(shell().open("fatal").invoke(GetParam()), 0x8000040d);
  EXPECT_EQ(ending().kind, apps::Ending::Kind::kCrashed);
  EXPECT_TRUE(logged(lines[GetParam()]));
  EXPECT_THAT(shell().crash_report(), testing::HasSubstr("fatal_skel_invoke"));
}

INSTANTIATE_TEST_SUITE_P(AssertNewAndThrow, Fatal, testing::Values(0, 1, 2));

}  // namespace
}  // namespace kandrel::test
