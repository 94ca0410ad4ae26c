#include "platform/exports/power_votes.h"
#include "tests/unit/platform/fixture.h"

namespace kandrel::test {
namespace {

using host::standing_votes;

ByteVector shell_vote(uint8_t corner) {
  return request_bytes({{0, 7}, {8, 1}, {9, 1}, {10, 1}, {12, 0xe9}, {13, 0x03}, {16, 1}, {20, corner}});
}

Status client_request(uint8_t type) {
  const power_request_record request{.type = type};
  return ZEB_power_set(pointer_to(0x1234), &request);
}

using ShellVotes = PlatformFixture;

TEST_F(ShellVotes, TheDefaultCornerIsLowerForAnUnsignedProcess) {
  const std::pair<uint32_t, uint8_t> cases[] = {{0x11, 4}, {0x8, 1}, {0x20000, 1}};
  for (const auto& [attributes, corner] : cases) {
    host::settings().attributes = attributes;
    EXPECT_EQ(kandrel_user_power_set_pd_vote(), 0);
    EXPECT_EQ(last(269).inputs[0], shell_vote(corner)) << attributes;
  }
  refuse(272);
  EXPECT_EQ(kandrel_user_power_set_pd_vote(), 0);
  EXPECT_EQ(last(269).inputs[0], shell_vote(4));
  EXPECT_EQ(last(269).words[4], 63U);
  ASSERT_THAT(standing_votes(), SizeIs(1));
  EXPECT_EQ(standing_votes().begin()->second.voter, "KANDREL_SHELL");
}

TEST_F(ShellVotes, TheLoadingVoteIsCastAndEmptiedOnlyAtTheOutermostLoad) {
  EXPECT_EQ(kandrel_user_power_reset_loading_vote("a"), code(0x8000046b));
  ASSERT_EQ(kandrel_user_power_set_pd_vote(), 0);
  EXPECT_EQ(kandrel_user_power_set_loading_vote("a"), 0);
  EXPECT_EQ(kandrel_user_power_set_loading_vote("b"), 0);
  EXPECT_EQ(kandrel_user_power_reset_loading_vote("b"), 0);
  EXPECT_THAT(sent(269), SizeIs(2));
  EXPECT_EQ(kandrel_user_power_reset_loading_vote("a"), 0);
  EXPECT_EQ(kandrel_user_power_reset_loading_vote("a"), 0);
  EXPECT_TRUE(log.contains(
      "Error: kandrel_user_power_reset_loading_vote Resetting loading vote without a valid vote"));
  set_loading_vote_corner(0x106);
  EXPECT_EQ(kandrel_user_power_set_loading_vote("a"), 0);

  const auto calls = sent(269);
  ASSERT_THAT(calls, SizeIs(4));
  EXPECT_EQ(calls[1].inputs[0], shell_vote(255));
  EXPECT_EQ(calls[2].inputs[0], request_bytes({{0, 7}}));
  EXPECT_EQ(calls[3].inputs[0], shell_vote(6));
  EXPECT_NE(calls[1].words[2], calls[0].words[2]);
  EXPECT_EQ(calls[2].words[2], calls[1].words[2]);
  EXPECT_THAT(standing_votes(), SizeIs(2));
}

TEST_F(ShellVotes, BothEndWithTheFirstRequestOfAClientEvenARefusedOne) {
  ASSERT_EQ(kandrel_user_power_set_pd_vote(), 0);
  ASSERT_EQ(kandrel_user_power_set_loading_vote("a"), 0);
  EXPECT_EQ(client_request(2), 0);
  EXPECT_THAT(standing_votes(), SizeIs(2));
  EXPECT_EQ(client_request(4), -3);
  EXPECT_THAT(standing_votes(), IsEmpty());

  // The load that was under way never gets to lower the nesting.
  EXPECT_EQ(kandrel_user_power_reset_loading_vote("a"), code(0x8000046b));
  EXPECT_EQ(kandrel_user_power_set_loading_vote("b"), 0);
  EXPECT_THAT(standing_votes(), IsEmpty());
}

TEST_F(ShellVotes, EndingTheDefaultVoteBeforeAnyLoadIsNoError) {
  crash_on(0x80000581);
  ASSERT_EQ(kandrel_user_power_set_pd_vote(), 0);
  EXPECT_EQ(client_request(7), 0);
  EXPECT_THAT(last(279).words, ElementsAre(sent(269).at(0).words[2]));
  EXPECT_THAT(log.messages(3), IsEmpty());
}

TEST_F(ShellVotes, TheTeardownEndsThemOnlyAfterALoadAndKeepsWhatTheDriverKeeps) {
  ASSERT_EQ(kandrel_user_power_set_pd_vote(), 0);
  EXPECT_EQ(kandrel_user_power_reset_pd_vote(nullptr), 0);
  EXPECT_THAT(sent(279), IsEmpty());

  ASSERT_EQ(kandrel_user_power_set_loading_vote("a"), 0);
  mark_process_exiting();
  refuse(279, 17, 1);
  EXPECT_EQ(kandrel_user_power_reset_pd_vote(nullptr), 17);
  EXPECT_THAT(standing_votes(), SizeIs(2));
  EXPECT_EQ(kandrel_user_power_reset_pd_vote(nullptr), 0);
  EXPECT_THAT(standing_votes(), IsEmpty());
}

}  // namespace
}  // namespace kandrel::test
