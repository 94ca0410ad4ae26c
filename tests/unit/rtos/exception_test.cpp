#include <sys/resource.h>

#include <csignal>

#include "host/vuro/process_control.h"
#include "port/processor.h"
#include "tests/unit/rtos/threads.h"

namespace kandrel {
namespace {

using namespace std::chrono_literals;

// Noted by the faulting functions, for comparison with the record.
std::atomic<vuro_thread_t> g_faulting_thread;
std::atomic<uintptr_t> g_return_address;
std::atomic<uintptr_t> g_caller_frame;

[[gnu::always_inline]] inline void note_frame() {
  g_faulting_thread = vuro_thread_get_id();
  g_return_address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  g_caller_frame = *static_cast<uintptr_t*>(__builtin_frame_address(0));
}

volatile uintptr_t g_zero = 0;

[[gnu::no_sanitize("undefined")]] void write_null() {
  note_frame();
  *reinterpret_cast<volatile int*>(g_zero) = 1;
}

void call_bad_address() {
  note_frame();
  reinterpret_cast<void (*)()>(g_zero + 0x10)();
}

[[gnu::no_sanitize("undefined")]] void divide_by_zero() {
  note_frame();
  g_zero = 100 / g_zero;
}

void run_illegal_instruction() {
  note_frame();
  __builtin_trap();
}

void raise_with_code_5() {
  note_frame();
  vuro_exception_raise_nonfatal(5);
}

void overflow_stack() {
  g_faulting_thread = vuro_thread_get_id();
  volatile char frame[512] = {};
  if (g_zero == 0) overflow_stack();
  frame[0] = frame[1];
}

// A faulting thread never ends, so nobody joins it.
void fault_on_vuro_thread(void (*fault)()) {
  vuro_thread_t id = 0;
  const auto entry = [](void* function) { reinterpret_cast<void (*)()>(function)(); };
  ASSERT_EQ(start_thread(id, {.name = "faulty"}, entry, reinterpret_cast<void*>(fault)), 0);
}

vuro_exception_record next_exception() {
  vuro_exception_record record{};
  const int result = vuro_exception_wait3(&record, 52);
  EXPECT_EQ(result, static_cast<int>(record.cause));
  return record;
}

class Exception : public testing::Test {
 protected:
  Exception() { host::process_settings().fault_grace = 100s; }
};

TEST_F(Exception, TheRecordSaysWhatFaultedAndWhere) {
  const struct {
    void (*fault)();
    uint32_t cause;
    uint32_t bad_address;
    uint32_t code;
  } cases[] = {
      {write_null, 3, 0, 0},        {call_bad_address, 10, 0x10, 0},    {divide_by_zero, 14, 0, 0},
      {raise_with_code_5, 8, 0, 5}, {run_illegal_instruction, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    fault_on_vuro_thread(c.fault);
    const vuro_exception_record record = next_exception();
    EXPECT_EQ(record.cause, c.cause);
    EXPECT_EQ(record.bad_address, c.bad_address);
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.thread, g_faulting_thread);
    EXPECT_EQ(record.lr, g_return_address);
    EXPECT_EQ(record.fp, g_caller_frame);
    EXPECT_EQ(record.frame_key, 0U);
    EXPECT_LT(record.fp - record.sp, 0x1000U);
    const uintptr_t function = c.cause == 10 ? 0x10 : reinterpret_cast<uintptr_t>(c.fault);
    EXPECT_LT(record.pc - function, 0x400U);

    vuro_thread_attr_t attr{};
    EXPECT_EQ(vuro_thread_attr_get(record.thread, &attr), 0);
    EXPECT_STREQ(attr.name, "faulty");
    EXPECT_TRUE(port::read_frame(record.fp));
  }
}

TEST_F(Exception, ACorruptFramePointerIsPassedOnUnread) {
  fault_on_vuro_thread([] { asm volatile("mov $0x20, %ebp; movl $1, 0x10"); });
  const vuro_exception_record record = next_exception();
  EXPECT_EQ(record.bad_address, 0x10U);
  EXPECT_EQ(record.fp, 0x20U);
  EXPECT_EQ(record.lr, 0U);
}

TEST_F(Exception, IsKeptUntilCollectedWhileLaterFaultsOnlyPark) {
  // Leaked, because their destructors would join.
  const auto& first = *new TestThread(write_null);
  first.wait_until_asleep();
  for (int i = 0; i < 7; ++i) (new TestThread(raise_with_code_5))->wait_until_asleep();

  vuro_exception_record too_small{};
  EXPECT_EQ(vuro_exception_wait3(&too_small, 48), -1);
  const vuro_exception_record record = next_exception();
  EXPECT_EQ(record.thread, first.id());
  EXPECT_EQ(record.cause, 3U);
}

TEST_F(Exception, AStackOverflowOrNullWriteIsCaughtOnVuroAndHostThreads) {
  for (const auto fault : {overflow_stack, write_null}) {
    fault_on_vuro_thread(fault);
    EXPECT_EQ(next_exception().cause, 3U);
    std::thread(fault).detach();
    const vuro_exception_record record = next_exception();
    EXPECT_EQ(record.cause, 3U);
    EXPECT_EQ(record.thread, g_faulting_thread);
  }
}

class ExceptionDeathTest : public Exception {
 protected:
  ExceptionDeathTest() {
    const rlimit no_core_file{};
    setrlimit(RLIMIT_CORE, &no_core_file);
  }
};

TEST_F(ExceptionDeathTest, AStackOverflowOrNullWriteIsCaughtOnTheMainThread) {
  const auto exit_with_cause = [] { vuro_process_exit(static_cast<int>(next_exception().cause)); };
  for (const auto fault : {overflow_stack, write_null}) {
    const auto crash = [&] {
      const TestThread handler(exit_with_cause);
      fault();
    };
    EXPECT_EXIT(crash(), testing::ExitedWithCode(3), "");
  }
}

TEST_F(ExceptionDeathTest, OneThatNobodyCollectsEndsTheProcess) {
  host::process_settings().fault_grace = 10ms;
  EXPECT_EXIT(write_null(), testing::KilledBySignal(SIGABRT),
              "unhandled exception: cause 3 in thread \"main\"");

  const auto after_the_handler_has_ended = [] {
    const TestThread handler(next_exception);
    handler.wait_until_asleep();
    fault_on_vuro_thread(write_null);
    vuro_thread_join(handler.id(), nullptr);
    raise_with_code_5();
  };
  EXPECT_EXIT(after_the_handler_has_ended(), testing::KilledBySignal(SIGABRT),
              "unhandled exception: cause 8");
}

TEST_F(ExceptionDeathTest, AFaultInTheHandlerEndsTheProcess) {
  const auto handle_badly = [] {
    fault_on_vuro_thread(raise_with_code_5);
    next_exception();
    write_null();
  };
  EXPECT_EXIT(handle_badly(), testing::KilledBySignal(SIGABRT), "in the exception handler: cause 3");
}

}  // namespace
}  // namespace kandrel
