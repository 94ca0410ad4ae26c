// The thread that a call runs on: its making, its priority, its buffer and its end.

#include "tests/modules/buffers.h"
#include "tests/modules/threads.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using testing::ElementsAre;

class Dispatcher : public SystemTest {
 protected:
  Dispatcher() {
    settings.journal = true;
    settings.thread_groups = 8;
    settings.application_pid = 1234;
  }

  // Opened on first use rather than in the constructor, so that a test can still change the
  // settings, as the one with a single group does.
  apps::Module& module() {
    if (!module_) module_ = open_module("threads");
    return *module_;
  }

  // Opens the module under the old identity first, so that the new thread id is first seen in the
  // call under test.
  void become(uint32_t id, uint32_t group = 0) {
    module();
    shell().set_thread_options({.id = id, .group = group});
  }

  // Of the thread that serves a call whose message `tamper` has changed.
  ThreadFacts facts(const apps::Tamper& tamper = {}) {
    ThreadFacts answer{};
    EXPECT_EQ(module().invoke_raw(kThreadsDescribe, {out(answer)}, tamper).result, 0);
    return answer;
  }

  uint32_t priority_in(uint32_t group) {
    // Only the message names the other group. The options of the calling thread stay as they are.
    return facts([=](apps::RawCall call) { call.message.group = group; }).priority;
  }

  // The second words of a method's calls whose first word is `first`, once `count` of them have been made.
  std::vector<uint32_t> reports(uint32_t method, uint32_t first, size_t count) {
    const auto picked = [=](const JournalEntry& entry) {
      return entry.device == "/dev/kandrel-pyt" && entry.method == method && entry.words[0] == first;
    };
    std::vector<uint32_t> found;
    // Waits up to kPatience for `count` calls but returns all that match, so a test that expects
    // an exact list also notices surplus ones.
    for (const JournalEntry& entry : shell().process().driver_calls(picked, count, kPatience))
      found.push_back(entry.words[1]);
    EXPECT_GE(found.size(), count) << "too few calls of method " << method;
    return found;
  }

 private:
  std::optional<apps::Module> module_;
};

TEST_F(Dispatcher, ACallRunsInTheMiddleOfItsGroupsRange) {
  // Only the low 26 bits of the id reach the name: 0x04000005 becomes 5.
  become(0x04000005, 3);
  const ThreadFacts thread = facts();
  EXPECT_STREQ(thread.name, "fr/1234/5/3");
  // The middle of 135 and 158, rounded down: 293 / 2 = 146. Smaller numbers are the higher
  // priorities, so the ceiling is the smaller one.
  EXPECT_EQ(thread.priority, 146U);
  EXPECT_EQ(thread.range_result, 0U);
  EXPECT_EQ(thread.ceiling, 135U);
  EXPECT_EQ(thread.floor, 158U);

  for (const auto& [group, priority] : {std::pair{0U, 75U}, {6, 230}, {7, 192}}) {
    become(0x3ffffff - group, group);
    EXPECT_EQ(facts().priority, priority) << "group " << group;
  }
  // Still the thread of the loop's last turn, with id 0x3ffffff - 7 = 67108856. Its full name
  // would end in 67108856/7, but names are cut after 15 characters.
  EXPECT_STREQ(facts().name, "fr/1234/6710885");
}

TEST_F(Dispatcher, AListenerGetsTheTopOfTheDefaultGroupAndABufferThatNeverGrows) {
  for (const uint32_t handle : {3, 7}) {
    become(handle);
    // The result does not matter. Having made this call is what turns the thread into a listener.
    shell().at(handle).invoke(31);
    EXPECT_THAT(facts().name, testing::StartsWith("ul/"));
    EXPECT_EQ(facts().priority, 64U);
  }
  const auto buffers = open_module("buffers");
  const uint8_t byte = 0;
  EXPECT_EQ(buffers.invoke(kBuffersIgnore, std::vector(30, in(byte))), 0);
  // An ordinary thread would get a larger buffer and try again, as the growth test shows. A
  // listener passes the driver's 0x80000426 on to the caller.
  EXPECT_EQ(buffers.invoke(kBuffersIgnore, std::vector(120, in(byte))), 0x80000426);
}

TEST_F(Dispatcher, AThreadFollowsItsCallerBetweenGroupsAndRemembersWhatAModuleSet) {
  become(5, 2);
  ASSERT_EQ(module().call(kThreadsSetPriority, 115U), 0);
  EXPECT_EQ(priority_in(3), 146U);
  // With 8 groups the last is 7. A number beyond that leaves the thread where it was, here in
  // group 3, hence 146 again.
  EXPECT_EQ(priority_in(8), 146U);
  EXPECT_EQ(priority_in(0xffffffff), 146U);
  EXPECT_EQ(priority_in(2), 115U);

  // The main thread has no priorities of its own.
  become(6, 3);
  const auto as_kernel = [](apps::RawCall call) { call.message.pid = 0; };
  EXPECT_EQ(facts(as_kernel).id, queue_calls(0x100).at(0).words[0]);
  // 192 although the caller is in group 3, where a dispatcher thread would run at 146.
  EXPECT_EQ(facts(as_kernel).priority, 192U);
}

TEST_F(Dispatcher, WithOneGroupThreadsRunAtTheDefaultAndHaveNoRange) {
  settings.thread_groups = 1;
  become(5, 3);
  const ThreadFacts thread = facts();
  EXPECT_STREQ(thread.name, "fr/1234/5/0");
  EXPECT_EQ(thread.priority, 192U);
  EXPECT_EQ(thread.range_result, 0x80000401);

  ASSERT_EQ(shell().set_thread_defaults(10, 0x5000), 0);
  // New defaults reach only threads made later: the thread of id 5 keeps 192. The thread of id 6
  // gets the new stack size, but 64 in place of the 10 asked for.
  EXPECT_EQ(facts().priority, 192U);
  become(6);
  EXPECT_EQ(facts().priority, 64U);
  EXPECT_EQ(facts().stack_size, 0x5000U);
}

TEST_F(Dispatcher, TheLocalBufferGrowsToWhatTheDriverAsksForOnAFirstCall) {
  const auto buffers = open_module("buffers");
  become(5);
  const uint8_t byte = 0;
  ASSERT_EQ(buffers.invoke(kBuffersIgnore, std::vector(30, in(byte))), 0);
  const uint32_t thread = facts().id;

  // The wait that follows the last call has not returned and so is not in the journal. That leaves
  // the refused wait, its repetition and the one that brought the facts() call.
  auto waits = queue_calls(0x11f);
  std::erase_if(waits, [&](const JournalEntry& wait) { return wait.words[0] != thread; });
  ASSERT_EQ(waits.size(), 3U);
  const auto outcome = [](const JournalEntry& wait) {
    return std::vector{wait.words[3], wait.words[4], static_cast<uint32_t>(wait.result)};
  };
  const uint32_t grown = waits[1].words[3];
  // 30 arguments at 104 bytes each are 3120, just more than the first buffer's 3072.
  EXPECT_GT(grown, 30U * 104);
  EXPECT_THAT(outcome(waits[0]), ElementsAre(3072, 0, 0x80000426));
  EXPECT_THAT(outcome(waits[1]), ElementsAre(grown, 1, 0));
  EXPECT_THAT(outcome(waits[2]), ElementsAre(grown, 0, 0));
}

TEST_F(Dispatcher, AThreadThatExitsIsReportedTwiceAndReplaced) {
  become(5);
  const uint32_t first = facts().id;
  ASSERT_EQ(shell().end_dispatcher_thread(), 0);
  EXPECT_THAT(reports(0x109, first, 1), ElementsAre(0x8000040d));
  EXPECT_NE(facts().id, first);
  // The second report comes only after the next call from the same application thread has been
  // given a new thread.
  EXPECT_THAT(reports(0x109, first, 2), ElementsAre(0x8000040d, 0xffffffff));
  EXPECT_THAT(queue_calls(0x118), testing::IsEmpty());
}

TEST_F(Dispatcher, AThreadThatCannotBeMadeFailsOnlyThatCall) {
  become(5);
  refuse_next_thread();
  EXPECT_EQ(shell().enable_notifications(), 0x8000054b);
  // The first word is 0 because there is no thread whose id could be reported.
  EXPECT_THAT(reports(0x109, 0, 1), ElementsAre(0xffffffff));
  EXPECT_TRUE(
      logged("Error 0x8000054b (Vuro error 0x2): kandrel_uthread_create failed for tidA 5, total threads"));
  EXPECT_EQ(shell().enable_notifications(), 0);
  EXPECT_THAT(reports(0x105, 5, 2), ElementsAre(0x8000054b, 0));

  // A group out of range fails the call when the thread has yet to be made, whereas an existing
  // thread merely stays in its group.
  become(6, 8);
  EXPECT_EQ(shell().enable_notifications(), 0x8000040e);
}

TEST_F(Dispatcher, CountsItsTimeAndMarksItsWaitsWhenAsked) {
  settings.attributes = 1 << 12;
  ASSERT_EQ(shell().enable_counter("perf_dispatch"), 0);
  ASSERT_EQ(shell().enable_counter("perf_getmsg"), 0);
  // Gives both counters something to count. The loop then checks that the counters not asked for
  // stay at 0.
  facts();
  for (const apps::Counter& counter : shell().counters()) {
    const bool enabled = counter.name == "perf_dispatch" || counter.name == "perf_getmsg";
    EXPECT_EQ(counter.value > 0, enabled) << counter.name;
  }
  const auto marks = driver_calls("/dev/kandrel_tracer", 5, 2);
  EXPECT_EQ(marks.at(0).text(0), "kandrel_msg: waiting_for_next_message: begin");
  EXPECT_EQ(marks.at(1).text(0), "kandrel_msg: waiting_for_next_message: end");
}

}  // namespace
}  // namespace kandrel::test
