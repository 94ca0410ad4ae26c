#include "platform/exports/power_votes.h"

#include <thread>

#include "platform/exports/src/power_requests.h"
#include "tests/unit/platform/fixture.h"

namespace kandrel::test {
namespace {

using host::standing_votes;

void* const kContext = pointer_to(0x1234);
void* const kOtherContext = pointer_to(0x5678);

power_request_record corner_vote(uint8_t corner) { return request_of({{0, 7}, {16, 1}, {20, corner}}); }

Status vote_as(const char* library, void* context, uint8_t corner = 3) {
  const power_request_record request = corner_vote(corner);
  return power_set_for(Requester::named(library), context, &request);
}

std::vector<std::string> voters() {
  std::vector<std::string> names;
  for (const auto& [context, vote] : standing_votes()) names.push_back(vote.voter);
  std::sort(names.begin(), names.end());
  return names;
}

uint32_t core_clock() {
  power_answer_record answer{.type = 4};
  EXPECT_EQ(ZEB_power_get(kContext, &answer), 0);
  return answer.value;
}

[[gnu::noinline]] uintptr_t vote_and_tell_return_address(const power_request_record& request) {
  EXPECT_EQ(ZEB_power_set(kContext, &request), 0);
  return address_of(__builtin_return_address(0));
}

// Calls ZEB_power_set as code does that uses the frame-pointer register for something else.
[[gnu::naked]] int vote_with_frame_pointer(void* /*context*/, const void* /*request*/, uintptr_t /*frame*/) {
  asm("push %ebp; mov 16(%esp), %ebp; pushl 12(%esp); pushl 12(%esp); call ZEB_power_set;"
      "add $8, %esp; pop %ebp; ret");
}

using PowerVotes = PlatformFixture;

TEST_F(PowerVotes, ARequestReachesTheDriverUnchangedOnAPrivateContext) {
  const power_request_record request = request_of({{0, 13}, {1, 0x55}, {8, 1}, {119, 0xee}});
  const uintptr_t outer_return = vote_and_tell_return_address(request);
  const JournalEntry call = last(269);
  EXPECT_THAT(call.words,
              ElementsAre(address_of(&request), 120, testing::Ne(0x1234), testing::_, 63, outer_return));
  EXPECT_EQ(call.inputs[0], request_bytes({{0, 13}, {1, 0x55}, {8, 1}, {119, 0xee}}));
  EXPECT_STREQ(call.text(3).c_str(), "KANDREL_SHELL");

  vote_and_tell_return_address(request);
  EXPECT_EQ(last(269).words[2], call.words[2]);
}

TEST_F(PowerVotes, AFrameOutsideTheStackIsNotRead) {
  const power_request_record request = corner_vote(3);
  for (const uintptr_t frame : {0U, 0x10U, 0xfffffffcU}) {
    EXPECT_EQ(vote_with_frame_pointer(kContext, &request, frame), 0);
    EXPECT_EQ(last(269).words[5], 0U);
  }
}

TEST_F(PowerVotes, TwoContextsStayApartAndReleasingOneLeavesTheOther) {
  const power_request_record low = corner_vote(2);
  const power_request_record high = corner_vote(255);
  ASSERT_EQ(ZEB_power_set(kContext, &low), 0);
  const uint32_t low_clock = core_clock();
  ASSERT_EQ(ZEB_power_set(kOtherContext, &high), 0);
  EXPECT_THAT(standing_votes(), SizeIs(2));

  uint32_t core_hz = 0;
  uint32_t bus_hz = 0;
  wix_query_result bus{};
  EXPECT_EQ(ZEB_power_get_max_speed(&core_hz, &bus_hz), 0);
  EXPECT_EQ(wix_query_by_name("/clock/bus", 0, &bus), 0);
  EXPECT_THAT(last(262).words, ElementsAre(testing::_, 10, 0, address_of(&bus), 16));
  EXPECT_EQ(bus.value, bus_hz);
  EXPECT_EQ(core_clock(), core_hz);
  EXPECT_LT(low_clock, core_hz);
  EXPECT_EQ(wix_query_by_name(nullptr, 0, &bus), 0x10);

  EXPECT_EQ(ZEB_power_destroy_client(kOtherContext), 0);
  EXPECT_THAT(last(279).words, ElementsAre(last(269).words[2]));
  EXPECT_THAT(journal.calls("/tarsel/dd_dcvs", kOpen), SizeIs(1));
  EXPECT_EQ(core_clock(), low_clock);
  EXPECT_EQ(ZEB_power_destroy_client(kOtherContext), code(0x80000410));
}

TEST_F(PowerVotes, SomeRequestsNeverReachTheDriver) {
  const struct {
    uint8_t type;
    Status answer;
  } cases[] = {{2, 0}, {4, -3}, {6, -3}, {16, code(0x80000609)}};
  for (const auto& c : cases) {
    const power_request_record request = request_of({{0, c.type}, {1, 1}});
    EXPECT_EQ(ZEB_power_set(kContext, &request), c.answer) << int{c.type};
  }
  const power_request_record request = corner_vote(3);
  EXPECT_EQ(ZEB_power_set(nullptr, nullptr), code(0x8000040e));
  EXPECT_EQ(ZEB_power_set(nullptr, &request), code(0x80000581));
  EXPECT_EQ(ZEB_power_get(nullptr, nullptr), code(0x8000040e));
  EXPECT_EQ(ZEB_power_destroy_client(nullptr), code(0x80000581));
  EXPECT_EQ(ZEB_power_destroy_client(kContext), code(0x80000410));
  EXPECT_THAT(journal.all(), SizeIs(1));  // the open
}

TEST_F(PowerVotes, ARefusalForgetsANewContextButNotAStandingVote) {
  ASSERT_EQ(vote_as("./libA.so", kContext), 0);
  refuse(269, 17);
  EXPECT_EQ(vote_as("./libA.so", kContext), 17);
  EXPECT_EQ(vote_as("./libA.so", kOtherContext), 17);

  EXPECT_EQ(power_destroy_for(Requester::named("./libA.so"), kOtherContext), code(0x80000410));
  EXPECT_EQ(power_destroy_for(Requester::named("./libA.so"), kContext), 0);
  EXPECT_THAT(standing_votes(), IsEmpty());
}

TEST_F(PowerVotes, ALibraryCannotEndAnothersVote) {
  ASSERT_EQ(vote_as("./libA.so", kContext), 0);
  EXPECT_EQ(power_destroy_for(Requester::named("./libB.so"), kContext), code(0x80000414));
  EXPECT_TRUE(log.contains("is shared with ./libA.so"));
  EXPECT_TRUE(log.contains("ASSERT: ZEB_power_destroy_client: called for shared context"));

  ASSERT_EQ(vote_as("./libB.so", kContext), 0);
  EXPECT_THAT(voters(), ElementsAre("./libA.so", "./libB.so"));
  EXPECT_EQ(power_destroy_for(Requester::named("./libB.so"), kContext), 0);
  EXPECT_THAT(voters(), ElementsAre("./libA.so"));
}

TEST_F(PowerVotes, EndWithTheirLibraryEvenWhenItsPathWasCut) {
  const std::string path(70, 'p');
  ASSERT_EQ(vote_as("./libA.so", kContext), 0);
  const uint32_t used = heap_in_use();
  ASSERT_EQ(vote_as(path.c_str(), kContext), 0);
  ASSERT_EQ(vote_as(path.c_str(), kOtherContext), 0);
  EXPECT_THAT(voters(), ElementsAre("./libA.so", path.substr(0, 62), path.substr(0, 62)));

  kandrel_release_skel_vote(path.c_str());
  EXPECT_THAT(voters(), ElementsAre("./libA.so"));
  EXPECT_EQ(heap_in_use(), used);

  mark_process_exiting();
  kandrel_release_skel_vote("./libA.so");
  EXPECT_THAT(voters(), SizeIs(1));
}

TEST_F(PowerVotes, ARefusedReleaseCanBeTriedAgain) {
  ASSERT_EQ(vote_as("./libA.so", kContext), 0);
  ASSERT_EQ(vote_as("./libA.so", kOtherContext), 0);
  refuse(279, 17, 2);
  EXPECT_EQ(power_destroy_for(Requester::named("./libA.so"), kContext), 17);
  kandrel_release_skel_vote("./libA.so");
  EXPECT_TRUE(log.contains("ERROR:release_skel_power_vote: failed for skel ./libA.so & context 0x1234 "));
  EXPECT_THAT(voters(), SizeIs(1));

  kandrel_release_skel_vote("./libA.so");
  EXPECT_THAT(voters(), IsEmpty());
  EXPECT_THAT(sent(279), SizeIs(4));
}

TEST_F(PowerVotes, AVoteThatFindsNoMemoryIsRefusedAndLeavesNothingBehind) {
  ASSERT_EQ(vote_as("./libA.so", kContext), 0);
  // With every amount of room, so that each allocation of a new context is the one that fails.
  std::vector<StackPoolPtr<void>> room(16);
  for (auto& block : room) block.reset(__wrap_malloc(1));
  const FullHeap full(__wrap_malloc, __wrap_free);
  Status status = 0;
  while ((status = vote_as("./libA.so", kOtherContext)) == code(0x80000402) && !room.empty()) room.pop_back();
  EXPECT_EQ(status, 0);
  EXPECT_THAT(sent(269), SizeIs(2));
  EXPECT_TRUE(
      log.contains("Error: 0x80000606 :get_unique_ctx_and_update_client_record: failed for the user"));
  EXPECT_TRUE(log.contains("Error: 0x0 :get_unique_ctx_and_update_client_record: failed for the user"));
  EXPECT_TRUE(log.contains("ASSERT: ZEB_power_set: Not able to create internal context"));
}

TEST_F(PowerVotes, TheDeinitFreesEveryRecordWithoutAskingTheDriver) {
  const uint32_t used = heap_in_use();
  ASSERT_EQ(pl_lib_init(_pl_platform_zox), 0);
  ASSERT_EQ(kandrel_user_power_set_loading_vote("libA.so"), 0);
  for (uintptr_t context = 1; context <= 400; ++context) {
    ASSERT_EQ(vote_as(context % 4 == 0 ? "./libA.so" : "./libB.so", pointer_to(context)), 0);
  }
  pl_lib_deinit(_pl_platform_zox);
  EXPECT_EQ(heap_in_use(), used);
  EXPECT_THAT(sent(279), IsEmpty());
}

TEST_F(PowerVotes, LibrariesVoteAndLeaveOnSeveralThreads) {
  ASSERT_EQ(kandrel_user_power_set_pd_vote(), 0);
  std::vector<std::jthread> libraries;
  for (const char* name : {"a", "b", "c", "d"}) {
    libraries.emplace_back([name] {
      for (int round = 0; round < 200; ++round) {
        EXPECT_EQ(vote_as(name, kContext), 0);
        EXPECT_EQ(vote_as(name, kOtherContext), 0);
        EXPECT_EQ(power_destroy_for(Requester::named(name), kContext), 0);
        kandrel_release_skel_vote(name);
      }
    });
  }
  libraries.clear();
  EXPECT_THAT(standing_votes(), IsEmpty());
  EXPECT_THAT(sent(279), SizeIs(1601));
}

TEST_F(PowerVotes, AreTracedInDebugLoggingMode) {
  const struct {
    std::map<size_t, uint8_t> request;
    const char* line;
  } cases[] = {
      {{{0, 1}, {34, 1}, {36, 50}}, " mips_bw latency: 50, set_latency: 1,"},
      {{{0, 7}, {8, 1}, {9, 2}, {10, 3}, {12, 4}},
       " dcvs_v2 dcvs_enable: 1, dcvs_option: 2, set_latency: 3, latency: 4,"},
      {{{0, 10}, {8, 1}, {12, 5}, {13, 6}}, " dcvs_v2_update dcvs_enable: 5, dcvs_option 6,"},
      {{{0, 10}, {8, 2}, {12, 5}, {16, 6}}, " dcvs_v2_update latency_payload set_latency: 5, latency: 6,"},
      {{{0, 12}, {8, 1}, {9, 2}, {10, 3}, {11, 4}, {12, 5}},
       " dcvs_v3 set_dcvs_enable: 1, dcvs_enable: 2, dcvs_option: 3, set_latency: 4, latency: 5,"},
      {{{0, 13}, {8, 1}}, " rud power_up: 1,"},
  };
  ASSERT_EQ(vote_as("./libA.so", kContext), 0);
  EXPECT_THAT(log.messages(2), IsEmpty());
  set_debug_logging_mode(0x2000);
  for (const auto& c : cases) {
    const power_request_record request = request_of(c.request);
    EXPECT_EQ(ZEB_power_set(kContext, &request), 0);
    EXPECT_TRUE(
        log.contains("ZEB_power_set:request->type: " + std::to_string(request.type) + ", user context"));
    EXPECT_THAT(log.messages(2).back(), testing::StartsWith(c.line));
  }
}

}  // namespace
}  // namespace kandrel::test
