// What the application learns when the process crashes on its request.

#include "tests/modules/reverse.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

using Crash = SystemTest;

TEST_F(Crash, ReportsTheReasonAndTheThreadAndThenExitsWithTheCause) {
  settings.journal = true;
  settings.process_name = "victim";
  settings.application_pid = 12;
  shell().set_thread_options({.id = 5});
  // Taken while the process still answers, to be compared below with the word that the driver was
  // given.
  const uint32_t process = shell().address_space_id();
  // The caller is not left waiting: its own request is answered with the code for a process that
  // is going away.
  EXPECT_EQ(shell().request_crash("on purpose"), 0x8000040d);

  const apps::Ending end = ending();
  EXPECT_EQ(end.kind, apps::Ending::Kind::kCrashed);
  EXPECT_EQ(end.code, 8);
  // The thread's name is made of the application's pid 12, the thread id 5 and group 0.
  EXPECT_THAT(shell().crash_report(), HasSubstr("Process \"victim\" crashed in thread \"fr/12/5/0\" on "
                                                "purpose because Application called vuro_exit() "));
  EXPECT_THAT(shell().crash_report(), AllOf(HasSubstr("Call trace : *"), Not(HasSubstr("\n"))))
      << "its lines end in *";
  EXPECT_THAT(shell().process().read([](const apps::Transcript& all) { return all.crash_info; }),
              HasSubstr("PD Crash reason: on purpose because"));
  EXPECT_EQ(queue_calls(0x119).size(), 1U);
  EXPECT_EQ(driver_calls("PLATFORM_ZOX_DRIVER", 296).at(0).words[0], process);
  EXPECT_TRUE(logged("kandrel_uprocess_listener_exit: waking listener"));
}

// Attribute 1 changes only the kind of ending here. The request is answered as before, and the
// report is still written.
TEST_F(Crash, OfACriticalProcessIsFatalAfterItsReport) {
  settings.attributes = 1;
  EXPECT_EQ(shell().request_crash(), 0x8000040d);
  EXPECT_EQ(ending().kind, apps::Ending::Kind::kFatalException);
  EXPECT_THAT(shell().crash_report(), HasSubstr("Critical   : Yes"));
}

TEST_F(Crash, FollowsAnErrorThatTheApplicationHasListed) {
  // The refused list consists of the very code that refuses it. The process lives on to take the
  // next list, so a refused list has no effect.
  EXPECT_EQ(shell().set_panic_codes(std::vector<uint32_t>(33, 0x8000040e)), 0x8000040e);
  ASSERT_EQ(shell().set_panic_codes({0x80000402, 0x8000040e}), 0);
  // This mask has its top bit set and would otherwise be answered 0x8000040e. That code is listed
  // now, so the process crashes and the caller sees 0x8000040d instead.
  EXPECT_EQ(shell().set_logging(0x80000000), 0x8000040d);
  EXPECT_EQ(ending().kind, apps::Ending::Kind::kCrashed);
  EXPECT_THAT(shell().crash_report(), HasSubstr("Crashing due to panic error code : 0x8000040e"));
}

TEST_F(Crash, SparesAListedCodeThatALoaderOrAModuleAnswers) {
  shell().offer("refuser", {{0, []() -> apps::Result { return 0x80000406; }}});
  ASSERT_EQ(shell().set_panic_codes({0x80000406, 0x8000043e}), 0);
  // The listed 0x80000406 comes from the loader here, and below from the application's refuser by
  // way of a module. Both times the caller gets the code itself, and the process goes on.
  EXPECT_EQ(shell().open_handle(module_uri("absent")).outcome(), 0x80000406);
  const apps::Module caller = open_module("reverse");
  uint32_t refuser = 0;
  ASSERT_EQ(caller.call(kReverseOpen, "refuser", apps::out(refuser)), 0);
  const uint32_t target[] = {refuser, 0};
  EXPECT_EQ(caller.invoke(kReverseForward, {apps::in(target)}), 0x80000406);

  EXPECT_EQ(shell().at(99).call(2), 0x8000040d) << "an unknown handle fails in the shell itself";
  EXPECT_EQ(ending().kind, apps::Ending::Kind::kCrashed);
  EXPECT_THAT(shell().crash_report(), HasSubstr("Crashing due to panic error code : 0x8000043e"));
}

}  // namespace
}  // namespace kandrel::test
