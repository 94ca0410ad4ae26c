#include <gmock/gmock.h>

#include <cstring>

#include "host/vuro/cache_control.h"
#include "host/vuro/console_control.h"
#include "host/vuro/process_control.h"
#include "port/libc.h"
#include "tests/unit/rtos/threads.h"

namespace kandrel {
namespace {

using host::CacheCall;

TEST(Clock, CountsTheHostsTimeAt19200kHz) {
  const auto host_ticks = [] {
    const std::chrono::nanoseconds now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(now.count()) * 24 / 1250;
  };
  for (int i = 0; i < 1000; ++i) {
    const uint64_t before = host_ticks();
    const uint64_t ticks = vuro_sysclock_get_hw_ticks();
    ASSERT_GE(ticks, before);
    ASSERT_LE(ticks, host_ticks());
  }
}

TEST(Clock, ASleepLastsItsMicroseconds) {
  const uint64_t cycles = vuro_get_core_pcycles();
  EXPECT_GE(microseconds_for([] { vuro_timer_sleep(10'000); }), 10'000);
  EXPECT_GT(vuro_get_core_pcycles(), cycles);
}

TEST(Console, PrintsAndWritesAndCutsALongPrint) {
  const host::ConsoleCapture console;
  EXPECT_EQ(vuro_printf("Error 0x%x: %s", 0x402, "heap"), 17);
  EXPECT_EQ(sys_write_angel(1, "100%d", 4), 0);
  EXPECT_EQ(vuro_printf("%2000s", "x"), 1023);
  EXPECT_EQ(console.text(), "Error 0x402: heap100%" + std::string(1023, ' '));
}

TEST(ProcessHeap, BeginsWithItsSize) {
  for (const uint32_t size : {0x200000U, 0U}) {
    host::process_settings().heap_size = size;
    void* heap = sys_sbrk(1);
    EXPECT_EQ(*static_cast<uint32_t*>(heap), size);
    std::memset(heap, 1, size);
  }
  host::process_settings().heap_size = 0xFFFF0000;
  EXPECT_EQ(reinterpret_cast<intptr_t>(sys_sbrk(1)), -1);
}

TEST(ProcessTrace, WaitsForADebuggerOnlyInADebuggableProcess) {
  const auto trace = [](uint32_t request) { return vuro_process_trace(request, 0, nullptr, nullptr); };
  EXPECT_EQ(trace(500), 13);
  EXPECT_EQ(trace(0), 13);

  host::process_settings().debuggable = true;
  EXPECT_EQ(trace(500), 0);
  EXPECT_EQ(trace(501), 55);
  const TestThread waiter([&] { EXPECT_EQ(trace(0), 0); });
  waiter.wait_until_asleep();
  host::announce_debugger();
}

TEST(ProcessDeathTest, TheHookLearnsHowItEnds) {
  host::set_exit_hook([](host::ProcessEnd end, int status) {
    vuro_printf("%s %d", end == host::ProcessEnd::kExit ? "exit" : "fatal", status);
  });
  EXPECT_EXIT(on_eight_threads([](int) { vuro_process_exit(9); }), testing::ExitedWithCode(9), "^exit 9$");
  EXPECT_EXIT(vuro_exception_raise_fatal(), testing::ExitedWithCode(70), "^fatal 70$");
  host::set_exit_hook(nullptr);
}

TEST(CacheJournal, RecordsCallsAndFailsTheChosenOnesWhileItExists) {
  const auto flush_stream = [] { return vuro_mem_cache_phys_clean2(0, 5, VURO_CACHE_CLEAN_INVALIDATE); };
  {
    host::CacheJournal journal;
    journal.fail_with(55, [](const CacheCall& call) { return call.stream_id == 5; });
    EXPECT_EQ(vuro_mem_cache_clean(0x1000, 64, VURO_CACHE_INVALIDATE, VURO_CACHE_DATA), 0);
    EXPECT_EQ(flush_stream(), 55);
    EXPECT_EQ(vuro_mem_cache_clean(0x1000, 64, static_cast<vuro_cache_op_t>(3), VURO_CACHE_DATA), 22);
    EXPECT_THAT(
        journal.take(),
        testing::ElementsAre(
            CacheCall{.address = 0x1000, .size = 64, .op = VURO_CACHE_INVALIDATE},
            CacheCall{.kind = CacheCall::Kind::kStream, .op = VURO_CACHE_CLEAN_INVALIDATE, .stream_id = 5}));
    EXPECT_THAT(journal.take(), testing::IsEmpty());
  }
  EXPECT_EQ(flush_stream(), 0);
}

}  // namespace
}  // namespace kandrel
