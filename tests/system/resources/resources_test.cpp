#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using HostedResources = SystemTest;

// The checks are in tests/modules/resources.c. The shell must still exit cleanly, callback thread and all.
TEST_F(HostedResources, ALibrarySurvivesItsPreemption) { EXPECT_EQ(open_module("resources").call(2), 0); }

TEST_F(HostedResources, TheCachePoolIsHandedOutInLines) { EXPECT_EQ(open_module("resources").call(3), 0); }

}  // namespace
}  // namespace kandrel::test
