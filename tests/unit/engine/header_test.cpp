/*
 * Sends built messages through the engine and checks the code it answers, how often the module ran
 * and which bytes came back. A Shape describes buffers and handles, a Message turns it into memory
 * that a test can spoil, and run() takes either of them. The module, module_calls, answered_header
 * and ctx are state shared by a test and the engine, so a test sets the module and the process
 * mode before it calls run(). Both suite names stand for the same fixture.
 */
#include "platform/base/time.h"
#include "tests/support/full_heap.h"
#include "tests/unit/engine/engine_fixture.h"

namespace kandrel::test {
namespace {

using Header = EngineTest;
using ReturnArea = EngineTest;

TEST_F(Header, ARefusedOneReachesNoModuleAndLeavesTheLocalBufferAlone) {
  const struct {
    const char* what;
    void (*spoil)(Message&);
    uint32_t code;
    // False where the refusal comes before the header is copied, so that answered_header stays
    // null. The remaining rows are refused with a copy already made.
    bool copied = true;
  } cases[] = {
      {"no header", [](Message& m) { m.msg.page.addr = 0; }, 0x8000040e, false},
      {"size 0", [](Message& m) { m.msg.page.size = 0; }, 0x80000486, false},
      {"negative size", [](Message& m) { m.msg.page.size = -1; }, 0x80000486, false},
      {"too large to copy", [](Message& m) { m.hdr.size = 0xf0000000; }, 0x80000606, false},
      {"data beyond the page", [](Message& m) { m.msg.page.size = 119; }, 0x8000044d},
      {"page count that wraps",
       [](Message& m) {
         // A count of 0x10000000 records of 16 bytes is 2^32 bytes, which is 0 in 32 bits, so a
         // narrow product would pass a size check.
         m.page_list(0) = {0x10000000, 0};
       },
       0x8000044d},
      {"page index that wraps",
       [](Message& m) {
         // 0x7fffffff + 1 is 0x80000000, which is negative as a signed 32-bit end index.
         m.page_list(1) = {1, 0x7fffffff};
       },
       0x8000044d},
      {"data beyond what was written", [](Message& m) { --m.lbuf.invoke_buf_size; }, 0x8000044d},
      {"more slots than room", [](Message& m) { m.lbuf.static_slots = 0xffff; }, 0x8000044d},
      {"more ranges than slots", [](Message& m) { m.lbuf.static_ranges = 1; }, 0x8000044d},
      {"negative ranges", [](Message& m) { m.lbuf.static_ranges = -1; }, 0x8000044d},
      {"range with too many pages", [](Message& m) { m.range(1).num = 3; }, 0x8000044d},
      {"range before the pages", [](Message& m) { m.range(0).pgidx = -1; }, 0x8000044d},
      {"range of no buffer", [](Message& m) { m.range(0).buf_index = 2; }, 0x8000044d},
      {"handle without its page",
       [](Message& m) {
         // The two buffers use lists 0 and 1 and the handle uses list 2. Its list is emptied and
         // one 16-byte record is cut off the end, so what is missing is the handle's page.
         m.page_list(2) = {0, 0};
         m.lbuf.invoke_buf_size -= 16;
       },
       0x8000044d},
      {"misaligned local buffer",
       [](Message& m) { m.lbuf.invoke_buf = pointer_to(address_of(m.lbuf.invoke_buf) + 2); }, 0x80000410},
  };
  const Shape shape{.in = {{0x10000, 8}}, .out = {{0x20000, 8}}, .in_handles = {{.fd = 4}}};
  for (const auto& c : cases) {
    Message message(shape);
    c.spoil(message);
    // Taken after the spoiling, so that a difference can come from the engine alone.
    const std::vector<uint64_t> before = message.local();
    module_calls = 0;
    EXPECT_EQ(run(message), c.code) << c.what;
    EXPECT_EQ(module_calls, 0) << c.what;
    EXPECT_EQ(answered_header != nullptr, c.copied) << c.what;
    EXPECT_TRUE(message.local() == before) << c.what;
    // A good call must succeed straight after a refused one: a refusal may leave nothing behind
    // that blocks the next call.
    EXPECT_EQ(run(shape), 0U) << "after " << c.what;
  }
}

TEST_F(Header, TheCopyHoldsTheReturnAreaOfAShortHeaderAndNothingOfAnEarlierOne) {
  EXPECT_EQ(ctx.hdr_copy_capacity, 4096U);
  set_process_mode(1 << 10);
  Message message({.in = std::vector<Buffer>(100)});
  message.hdr.size = 8;
  EXPECT_EQ(run(message), 0U);
  // The return area ends at 484, after twelve 8-byte timings from 388. With 4000 bytes more the
  // copy outgrows its first 4096.
  EXPECT_EQ(ctx.hdr_copy_capacity, 4484U);
  EXPECT_THAT(returned<uint64_t>(388, 1), ElementsAre(1));

  EXPECT_EQ(run(Shape{.handle = 10}), 0U);
  EXPECT_EQ(ctx.hdr_copy_capacity, 4484U);
  // The larger copy is kept for the next call, so what the call with 100 buffers left beyond the
  // area must have been cleared.
  EXPECT_THAT(returned<uint8_t>(484, 4000), testing::Each(0));
}

TEST_F(Header, RangePointersAndRecordsLieWhereTheDriverExpectsThem) {
  Message message({.in = {{0x10000, 8}}, .out = {{0x20000, 8}}, .static_slots = 2});
  EXPECT_EQ(run(message), 0U);
  const uintptr_t start = address_of(message.local().data());
  // Bytes 16 to 31 hold four pointers of 4 bytes. The first leads to the byte after them, at 32,
  // and the areas follow each other at steps of 104 bytes.
  EXPECT_THAT(std::vector(pointer_to<uintptr_t>(start + 16), pointer_to<uintptr_t>(start + 32)),
              ElementsAre(start + 32, start + 136, start + 240, start + 344));
}

TEST_F(ReturnArea, HasTheCrcsOfTheFirst64BuffersOfAnOpenedModuleOnly) {
  static char text[] = "123456789";
  const Buffer nine{address_of(text), 9};
  // The module overwrites the text that the inputs share, so an input's CRC matches "123456789"
  // only if it was taken before the module ran.
  module = [](remote_arg*) { return std::memcpy(text, "abc", 3), 0; };
  Shape shape{.in = std::vector(63, nine), .out = {{address_of(text), 3}, nine}};
  set_process_mode(1 << 2);
  EXPECT_EQ(run(shape), 0U);
  // Entry 62 is the last input and entry 63 the first output, which is "abc" by then. The second
  // output would be entry 64, past the limit, and its place keeps the 0xee fill.
  EXPECT_THAT(returned<uint32_t>(128 + 62 * 4, 3), ElementsAre(0x89A1897F, 0x2C17398C, 0xeeeeeeee));

  for (const uint32_t handle : {3, 10}) {
    shape.handle = handle;
    EXPECT_EQ(run(shape), 0U);
    EXPECT_THAT(returned<uint32_t>(128, 64), testing::Each(0xeeeeeeee)) << handle;
  }
}

TEST_F(ReturnArea, HasTheTimingsOfATimedCall) {
  module = [](remote_arg*) { return vuro_timer_sleep(2000); };
  const Shape shape{.in = {{0x10000, 8}}};
  EXPECT_EQ(run(shape), 0U);
  EXPECT_THAT(returned<uint8_t>(0, 484), testing::Each(0xee));

  set_process_mode(1 << 10);
  const uint64_t before = now_us();
  EXPECT_EQ(run(shape), 0U);
  const auto timings = returned<uint64_t>(388, 12);
  EXPECT_EQ(timings[0], 1U);
  // One microsecond less than the sleep leaves room for rounding between clock readings.
  EXPECT_GE(timings[4], 1999U);
  EXPECT_EQ(timings[8] + timings[9] + timings[10], 0U);
  EXPECT_GE(timings[11], before);
  EXPECT_LE(timings[11] + timings[4], now_us());

  // Keeps the rpc heap exhausted until the end of the test, so the next call is refused before a
  // header is answered.
  const FullHeap full(rpc_malloc, rpc_free);
  EXPECT_EQ(run(shape), 0x80000605);
  EXPECT_EQ(answered_header, nullptr);
}

TEST_F(ReturnArea, HasNoTimeForAStepThatFailed) {
  // The output buffer leaves the call's pages, so that its record for flushing fails, and slowly.
  module = [](remote_arg* pra) { return pra[1].buf.pv = pointer_to(0x50000), 0; };
  const debug_hook slow = [](void*, int, const char*, int, const char* text, const char*, va_list, uint32_t,
                             uint32_t) {
    if (std::string_view(text).find("put_remote_args failed") != std::string_view::npos)
      vuro_timer_sleep(2000);
  };
  // Without the hook the failing step could take less than a microsecond, and a time of 0 would
  // prove nothing.
  ASSERT_EQ(ZEB_debug_hook_add(slow, nullptr, HookSlot::kApps), 0);
  set_process_mode(1 << 10);
  // The call still answers 0: a failed record for flushing does not make the call fail.
  EXPECT_EQ(run(Shape{.in = {{0x10000, 8}}, .out = {{0x20000, 8}}}), 0U);
  EXPECT_EQ(ZEB_debug_hook_remove(slow, nullptr, HookSlot::kApps), 0);
  EXPECT_EQ(returned<uint64_t>(388 + 5 * 8, 1).at(0), 0U);
}

}  // namespace
}  // namespace kandrel::test
