// The interfaces through which the application controls the process.

#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

// The journal is switched on for every test here, because queue_calls() reads the driver calls
// from it.
class CurrentProcess : public SystemTest {
 protected:
  CurrentProcess() { settings.journal = true; }
};

TEST_F(CurrentProcess, BothInterfacesHaveTheSameMethodsUnderTheirOwnNumbers) {
  settings.process.id = 0x1234;
  const auto by_name = shell().open("olmi_current_process");
  const auto by_handle = shell().at(4);
  uint32_t first = 0;
  uint32_t second = 0;
  // The same method is 3 by name and 5 by handle, and further down 8 by name is 10 by handle.
  EXPECT_EQ(by_name.call(3, out(first)), 0);
  EXPECT_EQ(by_handle.call(5, out(second)), 0);
  EXPECT_EQ(first, 0x1234U);
  EXPECT_EQ(second, 0x1234U);

  EXPECT_EQ(by_name.call(7, 1U, 50U), 0);
  EXPECT_TRUE(logged("olmi_current_process_poll_mode: updated poll mode, enable 1, timeout 50"));
  // The fault holds for one call. The call by name uses it up and passes the driver's 5 on, so the
  // call by handle after it succeeds.
  inject_fault({.device = "/dev/kandrel-pyt", .method = 0x11a, .result = 5, .times = 1});
  EXPECT_EQ(by_name.invoke(8), 5);
  EXPECT_EQ(by_handle.invoke(10), 0);
  EXPECT_EQ(by_name.invoke(9), 0x80000414);
  EXPECT_EQ(by_handle.invoke(13), 0x80000414);
}

TEST_F(CurrentProcess, LoggingMasksAreCheckedAndFiltersApplied) {
  const auto set_narrow_mask = [&](uint32_t mask) {
    // The second scalar counts the filter texts, whose lengths and characters follow as separate
    // arguments.
    const uint32_t scalars[] = {mask, 0};
    return shell().at(4).invoke(4, {in(scalars), in(std::span<const uint32_t>())});
  };
  EXPECT_EQ(set_narrow_mask(0x1f), 0);
  // Length 6 takes in the terminating zero of "a.cpp". The six characters of "a.cpp!" leave no
  // room for one, and that filter is refused.
  const uint32_t one_text[] = {0x1f, 1}, lengths[] = {6};
  EXPECT_EQ(shell().at(4).invoke(4, {in(one_text), in(lengths), in(std::string("a.cpp", 6))}), 0);
  EXPECT_EQ(shell().at(4).invoke(4, {in(one_text), in(lengths), in(std::string("a.cpp!", 6))}), 0x8000040e);
  EXPECT_EQ(set_narrow_mask(0x20), 0x8000040e);
  // Bit 31 alone is enough for a refusal, while 0x7fffffff is accepted at the end.
  EXPECT_EQ(shell().set_logging(0x80070000), 0x8000040e);
  EXPECT_EQ(shell().set_logging(0x80000000), 0x8000040e);
  // The refused 0x80070000 contains the bits that bring this line out below, so a refused mask is
  // not applied in part.
  EXPECT_FALSE(logged("responding tidV"));

  EXPECT_EQ(shell().set_logging(0x70000, {"other.cpp", "answers.cpp"}), 0);
  // Made only to give the shell something to log. The filter lets the line from a listed file
  // through and holds the other back.
  shell().address_space_id();
  EXPECT_TRUE(logged("responding tidV"));
  EXPECT_FALSE(logged("woke up with message"));
  EXPECT_EQ(shell().set_logging(0x7fffffff), 0);
}

TEST_F(CurrentProcess, ExitTellsTheDriverAndCollectsEveryThread) {
  settings.listener = false;
  shell().address_space_id();
  // A second application thread gets a dispatcher thread of its own, so three threads have to be
  // collected, the main one included.
  std::jthread([&] { EXPECT_EQ(shell().request_exit(), 0); }).join();
  EXPECT_TRUE(ending().clean());

  EXPECT_EQ(queue_calls(0x10a).size(), 1U);
  EXPECT_THAT(queue_calls(0x10f).at(0).words, testing::ElementsAre(3));
  std::vector<uint32_t> statuses;
  for (const JournalEntry& report : queue_calls(0x109)) statuses.push_back(report.words[1]);
  // Each of the two dispatcher threads reports 0x8000040d and then 0xffffffff, and the main thread
  // only 0xffffffff: 2 * 2 + 1 = 5. The threads end in no fixed order.
  EXPECT_THAT(statuses,
              testing::UnorderedElementsAre(0x8000040d, 0x8000040d, 0xffffffff, 0xffffffff, 0xffffffff));
}

TEST_F(CurrentProcess, ThreadExitOnTheMainThreadEndsTheProcess) {
  // A message with pid 0 is served by the main thread instead of the caller's dispatcher thread.
  EXPECT_EQ(shell().at(4).invoke_raw(3, {}, [](apps::RawCall call) { call.message.pid = 0; }).result, 0);
  EXPECT_TRUE(ending().clean());
}

TEST_F(CurrentProcess, OnceItIsExitingEveryMessageIsRefused) {
  settings.listener = false;
  // The driver does not learn of the exit, and so goes on delivering.
  settings.faults = {{.device = "/dev/kandrel-pyt", .method = 0x10a}};
  ASSERT_EQ(shell().request_exit(), 0);
  // The new id has no thread yet, so the refusal also covers callers that the process has not met.
  shell().set_thread_options({.id = 5});
  EXPECT_EQ(shell().enable_notifications(), 0x8000040d);
  // With the driver still delivering, the process ends only when the connection is cut.
  shell().process().hang_up();
  ending();
  EXPECT_THAT(queue_calls(0x11a), testing::IsEmpty());
  EXPECT_EQ(queue_calls(0x101).size(), 1U);
}

}  // namespace
}  // namespace kandrel::test
