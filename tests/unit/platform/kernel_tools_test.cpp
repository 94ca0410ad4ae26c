#include "platform/ZEB_utils/kernel_tools.h"

#include "platform/exports/diagnostics.h"
#include "tests/unit/platform/fixture.h"

namespace kandrel::test {
namespace {

using testing::EndsWith;

class DiagHook : public PlatformFixture {
 protected:
  DiagHook() {
    host::set_diag_sink([](const host::DiagLine& line) { texts.emplace_back(line.text); });
    EXPECT_EQ(pl_lib_init(_pl_ZEB_utils), 0);
    EXPECT_EQ(pl_lib_init(_pl_ZEB_diag), 0);
  }

  static inline std::vector<std::string> texts;
};

TEST_F(DiagHook, CopiesLinesToTheKernelWhileStarted) {
  set_process_mode(0x8);
  ZEB_debug_v2(3, "dir/file.c", 41, "number %d", 5);
  const JournalEntry call = last(266);
  EXPECT_THAT(call.words, ElementsAre(3, testing::_, 10, 41, testing::_, call.text(4).size(), 7,
                                      vuro_thread_get_id(), 4));
  EXPECT_EQ(call.text(1), "dir/file.c");

  ZEB_debug_v2(3 | 1 << 28, "file.c", 1, "for the application alone");
  pl_lib_deinit(_pl_ZEB_diag);
  ZEB_debug_v2(3, "file.c", 1, "too late");
  EXPECT_THAT(texts, ElementsAre(EndsWith("RUBO0:[DU]: number 5")));
}

TEST_F(DiagHook, LosesALineRatherThanLoopWhenTheClientCannotStart) {
  runtime_log_mask = 0xffffffff;
  {
    pl_lib_deinit(_pl_ZEB_diag);                // so that filling the heap starts nothing
    StackPoolPtr<void> room(__wrap_malloc(8));  // for the hook
    const FullHeap full(__wrap_malloc, __wrap_free);
    room.reset();
    ASSERT_EQ(pl_lib_init(_pl_ZEB_diag), 0);
    EXPECT_EQ(ZEB_diag(3, "file.c", 1, "no memory", 7, 1), code(0x80000402));
  }
  refuse(kOpen, -1, 1);
  ZEB_debug_v2(3, "file.c", 1, "no driver");
  ZEB_debug_v2(3, "file.c", 1, "delivered");
  EXPECT_THAT(texts, ElementsAre(EndsWith("delivered")));
}

class ProcessName : public PlatformFixture {
 protected:
  ProcessName() { EXPECT_EQ(pl_lib_init(_pl_zeb_uproc), 0); }

  std::vector<JournalEntry> procinfo(uint32_t method) const { return journal.calls("/dev/procinfo", method); }
};

TEST_F(ProcessName, IsKeptAndSentAsItsFirst79Characters) {
  EXPECT_EQ(ZEB_set_process_name(std::string(100, 'n').c_str()), 0);
  EXPECT_THAT(procinfo(256).at(0).words, ElementsAre(1, 0, testing::_, 79));
  EXPECT_EQ(host::announced_process_name(), std::string(79, 'n'));

  EXPECT_EQ(ZEB_set_process_name("camera"), 0);
  EXPECT_EQ(zeb_uproc_resend_name(), 0);
  EXPECT_EQ(procinfo(256).at(2).text(2), "camera");
  EXPECT_THAT(procinfo(kOpen), SizeIs(1));

  pl_lib_deinit(_pl_zeb_uproc);
  EXPECT_THAT(procinfo(3), SizeIs(1));
  EXPECT_EQ(zeb_uproc_resend_name(), 0);
  EXPECT_THAT(procinfo(256), SizeIs(3));
}

TEST_F(ProcessName, FailsForEverythingButTheDriversAnswer) {
  host::inject_fault({"/dev/procinfo", kOpen, -1, 1});
  EXPECT_EQ(ZEB_set_process_name(nullptr), code(0x8000041d));
  EXPECT_EQ(ZEB_set_process_name("camera"), code(0x80000489));
  {
    const FullHeap full(__wrap_malloc, __wrap_free);
    EXPECT_EQ(ZEB_set_process_name("camera"), code(0x80000402));
  }
  EXPECT_EQ(ZEB_set_process_name(""), code(0x80000401));
  EXPECT_THAT(procinfo(256), IsEmpty());

  host::inject_fault({"/dev/procinfo", 256});
  EXPECT_EQ(ZEB_set_process_name("camera"), 0);
  EXPECT_THAT(procinfo(256), SizeIs(1));
}

}  // namespace
}  // namespace kandrel::test
