// Orders of driver calls that a running shell produces only by chance.

#include <gtest/gtest.h>

#include "host/drivers/devices.h"
#include "host/drivers/link.h"
#include "port/drivers/invocation_queue.h"

namespace kandrel::host {
namespace {

using link::CallState;

template <typename... Words>
uint32_t send(Driver& driver, uint32_t method, Words... words) {
  const std::array<uint32_t, sizeof...(Words)> all{(uint32_t)words...};
  return driver.invoke(Call(method, all, nullptr));
}

class Queue : public ::testing::Test {
 protected:
  static constexpr uint32_t kMain = 1;
  static constexpr uint32_t kOwn = 2;
  static constexpr uint32_t kSecond = 3;
  static constexpr uint32_t kThird = 4;
  static constexpr uint32_t kCaller = 500;

  Queue() {
    channel.tid = kCaller;
    board.used = 1;
    char name[256];
    uint32_t words[3] = {};
    EXPECT_EQ(queue(0x100, kMain, name, words, &info, words, words, words), 0U);
  }

  template <typename... Words>
  uint32_t queue(uint32_t method, Words... words) {
    return send(invocation_queue_driver(), method, words...);
  }

  uint32_t announce(uint32_t thread) { return queue(0x101, thread, kCaller, &info, &info); }

  uint32_t wait(uint32_t thread) {
    record = {};
    return queue(0x11f, thread, &record, buffer, sizeof buffer, 0);
  }

  void post() {
    channel.message = {.pid = 9, .handle = 4};
    channel.state = CallState::kPosted;
  }

  void post_and_hand_back() {
    post();
    ASSERT_EQ(wait(kMain), 0U);
    ASSERT_EQ(record.msg.tid, kCaller);
    ASSERT_EQ(queue(0x104, kMain), 0U);
  }

  link::Switchboard& board = shell_link().control.switchboard();
  link::Channel& channel = board.channels[0];
  thread_info info{};
  getmsg_record record{};
  alignas(8) uint8_t buffer[256] = {};
};

TEST_F(Queue, RemembersAWakeThatComesBeforeTheWaitOrTheThread) {
  EXPECT_EQ(queue(0x102, kMain), 0U);
  EXPECT_EQ(queue(0x102, kOwn), 0U);
  EXPECT_EQ(announce(kOwn), 0U);
  for (const uint32_t thread : {kMain, kOwn}) {
    EXPECT_EQ(wait(thread), 0U);
    EXPECT_EQ(record.valid, 0U);
  }
}

TEST_F(Queue, KeepsAHandedBackCallUntilItsThreadIsAnnounced) {
  post_and_hand_back();
  EXPECT_EQ(queue(0x105, kCaller, 0), 0U);
  EXPECT_EQ(announce(kOwn), 0U);
  EXPECT_EQ(wait(kOwn), 0U);
  EXPECT_EQ(record.valid, 1U);
  EXPECT_EQ(queue(0x103, kOwn, 42, 0, 1), 0U);
  EXPECT_EQ(channel.result, 42);
  EXPECT_NE(queue(0x103, kOwn, 43, 0, 1), 0U) << "a second answer";
}

// The caller's thread can be announced while the main thread still holds the call. It then serves the
// channel, and waits for a posted call.
TEST_F(Queue, ACallHandedBackToAChannelThatHasItsThreadGoesToThatThread) {
  post();
  ASSERT_EQ(wait(kMain), 0U);
  EXPECT_EQ(announce(kOwn), 0U);
  ASSERT_EQ(queue(0x104, kMain), 0U);
  ASSERT_EQ(channel.state, CallState::kPosted);
  EXPECT_EQ(wait(kOwn), 0U);
  EXPECT_EQ(record.valid, 1U);
}

// When the caller's thread is announced while the main thread holds the call, the helper still makes a second
// thread for the caller. It has nothing to serve, and must end; so must one whose caller has gone. Their ends
// fail nobody's call.
TEST_F(Queue, AThreadWithNothingToServeIsRefused) {
  post();
  ASSERT_EQ(wait(kMain), 0U);
  EXPECT_EQ(announce(kOwn), 0U);
  ASSERT_EQ(queue(0x104, kMain), 0U);
  EXPECT_EQ(announce(kSecond), 0x80000487U);
  EXPECT_EQ(queue(0x101, kThird, 501, &info, &info), 0x80000410U) << "without a channel";

  link::Channel& other = board.channels[1];
  other.tid = 501;
  board.used = 2;
  other.message = {.pid = 9, .handle = 4};
  other.state = CallState::kPosted;
  ASSERT_EQ(wait(kMain), 0U);
  ASSERT_EQ(queue(0x104, kMain), 0U);
  for (const uint32_t thread : {kSecond, kThird}) EXPECT_EQ(queue(0x109, thread, 0x8000040d), 0U);
  EXPECT_EQ(other.state, CallState::kHandedBack);
  EXPECT_EQ(wait(kOwn), 0U);
  EXPECT_EQ(record.valid, 1U);
}

TEST_F(Queue, GivesTheCallOfAThreadThatEndsToTheMainThread) {
  EXPECT_EQ(announce(kOwn), 0U);
  post();
  EXPECT_EQ(queue(0x109, kOwn, 0x8000040d), 0U);
  EXPECT_EQ(wait(kMain), 0U);
  EXPECT_EQ(record.msg.tid, kCaller);
}

TEST_F(Queue, TheSecondReportOfAnEndDoesNotHitANewThreadOfThatId) {
  EXPECT_EQ(announce(kOwn), 0U);
  EXPECT_EQ(queue(0x109, kOwn, 0x8000040d), 0U);
  EXPECT_EQ(announce(kOwn), 0U);
  EXPECT_EQ(queue(0x109, kOwn, -1), 0U);
  post();
  EXPECT_EQ(wait(kOwn), 0U);
  EXPECT_EQ(record.valid, 1U);
}

TEST_F(Queue, AThreadWhoseLoopFailsFailsItsCallButNotTheNext) {
  EXPECT_EQ(announce(kOwn), 0U);
  post();
  EXPECT_EQ(queue(0x118, kOwn, 5), 0U);
  EXPECT_EQ(channel.state, CallState::kAnswered);
  EXPECT_EQ(channel.result, 5);
  post();
  EXPECT_EQ(queue(0x105, kCaller, 5), 0U);
  EXPECT_EQ(channel.state, CallState::kPosted);
}

TEST_F(Queue, AfterACrashTheMainThreadIsNotReleasedEvenByTheApplicationsDeath) {
  post_and_hand_back();
  EXPECT_EQ(queue(0x111), 0U);
  EXPECT_EQ(queue(0x119), 0U);
  EXPECT_EQ(channel.state, CallState::kAbandoned);
  EXPECT_EQ(queue(0x111), 0x8000040d);
  application_gone();
  EXPECT_EQ(queue(0x102, kMain), 0U);
  EXPECT_EQ(wait(kMain), 0U);
}

TEST_F(Queue, RefusesWhatItDoesNotKnow) {
  EXPECT_EQ(queue(0x107), 0x80000414);
  EXPECT_EQ(wait(77), 0x80000433);
  EXPECT_EQ(queue(0x11f, kMain, 0, 0, 0, 0), 0x8000040e);
}

TEST(KernelMemory, WritesADirtyCopyBackWithinItsSource) {
  char source[] = "......";
  const auto commit = [&](uint32_t offset, uint32_t dirty) {
    return send(kernel_memory_driver(), 0x100, "abc", 3, source, 0, 6, offset, dirty);
  };
  EXPECT_EQ(commit(0, 0), 0U);
  EXPECT_EQ(commit(4, 1), 0x8000044c);
  EXPECT_EQ(commit(3, 1), 0U);
  EXPECT_STREQ(source, "...abc");
  EXPECT_EQ(send(kernel_memory_driver(), 0x101), 0x80000414);
}

}  // namespace
}  // namespace kandrel::host
