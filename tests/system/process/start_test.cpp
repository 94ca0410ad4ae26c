// The start of the process, and how it ends when that or its main thread fails.

#include "tests/support/shared_buffer.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using testing::HasSubstr;

constexpr char kQueue[] = "/dev/kandrel-pyt";
constexpr char kPlatform[] = "PLATFORM_ZOX_DRIVER";

class Start : public SystemTest {
 protected:
  Start() { settings.journal = true; }

  // Of the power requests so far: the type, the latency and the target corner.
  std::vector<std::array<uint32_t, 3>> votes() {
    // The latency is stored low byte first: 0xe9 and 0x03 give 233 + 3 * 256 = 1001. A record that
    // is too short makes at() throw instead of yielding a wrong vote.
    std::vector<std::array<uint32_t, 3>> all;
    for (const JournalEntry& request : driver_calls(kPlatform, 269)) {
      const std::vector<uint8_t>& record = request.inputs.at(0);
      all.push_back({record.at(0), static_cast<uint32_t>(record.at(12) | record.at(13) << 8), record.at(20)});
    }
    return all;
  }
};

TEST_F(Start, CastsTheDefaultVoteAndTakesTheLoadingCornerFromTheSharedBuffer) {
  // The word at 0 becomes the pid in the thread's name, and the word at 7 the corner for loading.
  settings.shared_buffer = SharedBufferBuilder().words(0, {4321}).words(7, {6}).bytes;
  shell().set_thread_options({.id = 5});
  // An answered call proves that the start is over, so the votes read from the journal next are
  // complete.
  shell().address_space_id();
  EXPECT_THAT(votes(), testing::ElementsAre(std::array<uint32_t, 3>{7, 1001, 4}));
  const JournalEntry vote = driver_calls(kPlatform, 269).at(0);
  EXPECT_EQ(vote.text(3), "KANDREL_SHELL");
  EXPECT_EQ(vote.words[4], 63U);
  EXPECT_TRUE(logged("(fr/4321/5/0)"));

  // Even a load that finds no module casts its vote first, now for corner 6 instead of the start's
  // 4.
  shell().open_handle(module_uri("absent"));
  EXPECT_EQ(votes().at(1)[2], 6U);
}

TEST_F(Start, AnUnsignedProcessVotesForTheLowestCorner) {
  settings.attributes = 1 << 3;
  shell().address_space_id();
  EXPECT_THAT(votes(), testing::ElementsAre(std::array<uint32_t, 3>{7, 1001, 1}));
}

TEST_F(Start, ServesWithDefaultsWhenThePlatformRefusesItsQueries) {
  // Every one of these calls fails for the whole run, and yet the process has to answer the call
  // below.
  for (const uint32_t method : {269, 272, 281, 286, 297, 299}) {
    settings.faults.push_back({.device = kPlatform, .method = method, .result = 5});
  }
  shell().address_space_id();
  for (const char* line :
       {"kandrel get config buffer va failed", "ZEB default power settings failed",
        "priority ceiling of kandrel_shell is 4294967295", "kandrel get process attribute failed",
        "kandrel get process thread maximum number failed", "failed to get timeline user buffer (err 0x5)"}) {
    EXPECT_TRUE(logged(line)) << line;
  }
}

TEST_F(Start, WaitsForADebuggerWhenAsked) {
  settings.attributes = 2;
  settings.process.debuggable = true;
  ASSERT_TRUE(wait_for_log("waiting for debugger to connect..."));
  EXPECT_FALSE(logged("debugger connected"));
  // Goes to the process and not through a shell call, which would not be answered while the start
  // is held up. The call after it returns once the wait is over.
  shell().process().request(link::AnnounceDebugger{});
  shell().address_space_id();
  EXPECT_TRUE(logged("debugger connected"));
}

TEST_F(Start, TheTopBitCancelsTheWaitForADebugger) {
  // Bit 1 asks for the wait, as in the test above, and bit 31 overrides it.
  settings.attributes = 0x80000002;
  settings.process.debuggable = true;
  shell().address_space_id();
  EXPECT_FALSE(logged("waiting for debugger"));
}

TEST_F(Start, AnErrorOfTheMainThreadsWaitEndsTheProcessWithCodeZero) {
  settings.faults = {{.device = kQueue, .method = 0x11f, .result = 5}};
  EXPECT_EQ(ending().kind, apps::Ending::Kind::kFailedStart);
  EXPECT_EQ(ending().code, 0);
  EXPECT_THAT(ending().reason, HasSubstr("Error 0x5: kandrel_uthread_get_msg: getmsg failed"));
  const uint32_t main_thread = queue_calls(0x100).at(0).words[0];
  // The driver is told the error first in a call of its own, and the main thread then still makes
  // its final report with 0xffffffff.
  EXPECT_THAT(queue_calls(0x118).at(0).words, testing::ElementsAre(main_thread, 5));
  EXPECT_THAT(queue_calls(0x109).at(0).words, testing::ElementsAre(main_thread, 0xffffffff));
  // This line belongs to a start that fails, as in the next test. Here the start was over, and
  // only the wait failed.
  EXPECT_FALSE(logged("User process exited with error"));
}

TEST_F(Start, ARefusedAnnouncementEndsTheProcessAndClosesItsDrivers) {
  settings.faults = {{.device = kQueue, .method = 0x100, .result = 5}};
  EXPECT_EQ(ending().kind, apps::Ending::Kind::kFailedStart);
  EXPECT_THAT(ending().reason, HasSubstr("Error 0x5(VuRO error: 0x0): kandrel_uprocess_dispatchu failed"));
  EXPECT_TRUE(logged("Error 0x5(VuRO error: 0x0): kandrel_uprocess_dispatchu failed"));
  EXPECT_TRUE(logged("Error 0x5: main: User process exited with error"));
  // Both drivers were open before the announcement, so each must be closed exactly once on the way
  // out.
  EXPECT_EQ(queue_calls(3).size(), 1U);
  EXPECT_EQ(driver_calls("/dev/kandrel_kmem", 3).size(), 1U);
}

TEST_F(Start, AMissingDriverFailsIt) {
  // No result is given, so the fault's default stands for the driver that cannot be opened.
  settings.faults = {{.device = "/dev/kandrel_kmem", .method = 2}};
  EXPECT_EQ(ending().kind, apps::Ending::Kind::kFailedStart);
  EXPECT_THAT(ending().text(), testing::StartsWith("failed to start (exit code 0): Error 0x80000489: PL "));
  EXPECT_THAT(ending().reason, testing::EndsWith("Error 0x80000489: PL init list failed"));
  EXPECT_THAT(shell().console(), HasSubstr("Error 0x80000489: PL init list failed"));
  // The queue's driver had been opened before the missing one, and a start that breaks off halfway
  // still closes it.
  EXPECT_EQ(queue_calls(3).size(), 1U);
}

}  // namespace
}  // namespace kandrel::test
