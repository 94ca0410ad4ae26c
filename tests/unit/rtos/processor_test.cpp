#include "port/processor.h"

#include <sys/mman.h>

#include "port/sanitizer.h"
#include "tests/unit/rtos/threads.h"

namespace kandrel {
namespace {

[[gnu::noinline]] void expect_own_frame_leads_to(uintptr_t caller_frame) {
  const auto frame = port::read_own_frame(port::frame_pointer()).value_or(port::StackFrame{});
  EXPECT_EQ(frame.caller_frame, caller_frame);
  EXPECT_EQ(frame.return_address(), reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void expect_frames_only_within_own_stack() {
  static const port::StackFrame elsewhere{};
  const port::StackBounds stack = port::stack_bounds();
  EXPECT_GT(port::stack_pointer(), stack.low);
  EXPECT_LT(port::stack_pointer(), stack.high);
  expect_own_frame_leads_to(port::frame_pointer());
  EXPECT_TRUE(port::read_own_frame(stack.high - 8));
  for (const uintptr_t bad : {uintptr_t{0}, stack.low - 8, stack.high - 4, port::frame_pointer() + 1,
                              uintptr_t{0xFFFFFFFC}, reinterpret_cast<uintptr_t>(&elsewhere)}) {
    EXPECT_FALSE(port::read_own_frame(bad)) << std::hex << bad;
  }
}

TEST(Stack, FramesAreReadOnlyWithinTheThreadsRealStack) {
  expect_frames_only_within_own_stack();
  on_eight_threads([](int) { expect_frames_only_within_own_stack(); });
}

TEST(Stack, ALargeSizeIsHonoured) {
  const TestThread thread([] { EXPECT_GE(port::stack_pointer() - port::stack_bounds().low, 4U << 20); },
                          {.stack_size = 4 << 20});
}

TEST(Memory, IsReadableOnlyWhenEveryPageIs) {
  char* pages = static_cast<char*>(mmap(nullptr, 0x3000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_EQ(mprotect(pages + 0x1000, 0x1000, PROT_NONE), 0);
  const auto base = reinterpret_cast<uintptr_t>(pages);

  EXPECT_TRUE(port::is_readable(base, 0x1000));
  EXPECT_TRUE(port::is_readable(base + 0x2FFF, 1));
  EXPECT_FALSE(port::is_readable(base + 1, 0x1000));
  EXPECT_FALSE(port::is_readable(base, 0x3000));
  EXPECT_FALSE(port::is_readable(base + 0x2000, 0xFFFFFFFF));
  EXPECT_FALSE(port::is_readable(0x10, 4));
  EXPECT_TRUE(port::read_frame(base + 0xFF8));
  EXPECT_FALSE(port::read_frame(base + 0xFFC));
}

#ifdef KANDREL_ADDRESS_SANITIZER
TEST(PoisonDeathTest, IsReportedExceptToAFrameWalk) {
  alignas(8) static char block[32];
  const auto touch = [] { *static_cast<volatile char*>(&block[8]) = 1; };
  port::poison(block + 8, 16);
  EXPECT_TRUE(port::read_frame(reinterpret_cast<uintptr_t>(block + 8)));
  EXPECT_DEATH(touch(), "use-after-poison");
  port::unpoison(block + 8, 16);
  touch();
}
#endif

}  // namespace
}  // namespace kandrel
