/*
 * Checks how platform libraries are counted, started in list order and stopped in reverse. The
 * start and stop functions append to the shared `events`, which nothing clears, so each test
 * counts on a process of its own.
 */
#include "platform/platform_libs/platform_libs.h"

#include <gtest/gtest.h>

#include <string>

namespace kandrel {
namespace {

// "+a" is a start of library a and "-a" its stop.
std::string events;

template <char kName, Status kResult = 0>
Status start() {
  events += {'+', kName};
  return kResult;
}

template <char kName>
void stop() {
  events += {'-', kName};
}

DEFINE_PLATFORM_LIB(a, start<'a'>, stop<'a'>)
DEFINE_PLATFORM_LIB(b, nullptr, stop<'b'>)
DEFINE_PLATFORM_LIB(broken, (start<'x', 7>), stop<'x'>)
DEFINE_PLATFORM_LIB(c, start<'c'>, stop<'c'>)

TEST(PlatformLibs, TheFirstReferenceStartsAndTheLastStops) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pl_lib_init(_pl_a), 0);
  for (int i = 0; i < 2; ++i) pl_lib_deinit(_pl_a);
  EXPECT_EQ(events, "+a");
  // One of three references is left: the first call stops the library, and the second must not
  // take the count below 0.
  for (int i = 0; i < 2; ++i) pl_lib_deinit(_pl_a);
  EXPECT_EQ(events, "+a-a");
  EXPECT_EQ(_pl_a()->refs, 0u);
}

TEST(PlatformLibs, AFailedStartEndsTheListAndIsNeitherRepeatedNorStopped) {
  const PlatformLib list[] = {_pl_a, _pl_b, _pl_broken, _pl_c};
  EXPECT_EQ(pl_init(list), 7);
  EXPECT_EQ(check_pl_init_state(), 0u);
  EXPECT_EQ(pl_lib_init(_pl_broken), 7);
  pl_lib_deinit(_pl_broken);
  pl_deinit(list);
  // b has no start function and so logs only its stop. The failure of broken keeps c from
  // starting, and the later pl_lib_init returns the stored 7 without another "+x".
  EXPECT_EQ(events, "+a+x-b-a");
}

TEST(PlatformLibs, AreMarkedInitialisedFromACompleteStartUntilTheStop) {
  const PlatformLib list[] = {_pl_b, _pl_c};
  EXPECT_EQ(pl_init(list), 0);
  EXPECT_EQ(check_pl_init_state(), 1u);
  pl_deinit(list);
  EXPECT_EQ(check_pl_init_state(), 0u);
}

}  // namespace
}  // namespace kandrel
