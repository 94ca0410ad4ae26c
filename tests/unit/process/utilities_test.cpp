/*
 * Exercises small services of the process library: clock conversion, allocation, stack use, thread
 * creation, session requests and migration. Results are read from return codes, from output
 * arguments that must or must not change, and from the log. Where a call reaches the driver, the
 * journal shows the words that were sent.
 */
#include <kandrel/alloc.h>
#include <kandrel/clock.h>
#include <kandrel/process.h>

#include "host/vuro/thread_control.h"
#include "platform/ZEB_utils/thread_create.h"
#include "tests/support/driver_journal.h"
#include "tests/support/log_capture.h"

namespace kandrel {
namespace {

TEST(ProcessUtilities, TicksBecomeMicrosecondsRoundedDown) {
  // There are 19.2 ticks in a microsecond, so 19 ticks round down to 0 and 192 give exactly 10.
  // The third value needs more than 32 bits on both sides.
  EXPECT_EQ(ZEB_perf_tikron_count_to_us(19), 0U);
  EXPECT_EQ(ZEB_perf_tikron_count_to_us(192), 10U);
  EXPECT_EQ(ZEB_perf_tikron_count_to_us(19'200'000'000'000), 1'000'000'000'000U);
  const uint64_t earlier = ZEB_perf_tikron_count_to_us(ZEB_perf_get_tikron_count());
  EXPECT_GE(ZEB_perf_get_time_us(), earlier);
  const uint64_t cycles = ZEB_perf_get_pcycles();
  EXPECT_GT(ZEB_perf_get_pcycles(), cycles);
}

TEST(ProcessUtilities, CxMallocAnswersNullWithItsError) {
  void* block = nullptr;
  ASSERT_EQ(ZEB_cx_malloc(nullptr, 100, &block), 0);
  EXPECT_EQ(ZEB_cx_free(nullptr, block), 0);
  // `block` still holds the address freed above, so the null below has to be written by the
  // failing call.
  EXPECT_EQ(ZEB_cx_malloc(nullptr, 0xf0000000, &block), OBU_CODE(0x80000402));
  EXPECT_EQ(block, nullptr);
}

// The address sanitizer could pad the array or move it off the stack, which would distort the
// difference. Reading the volatile element after the call keeps the array alive during it.
[[gnu::no_sanitize_address]] uint64_t stack_in_use_below_an_array() {
  volatile char array[4096];
  array[0] = 0;
  return ZEB_mem_available_stack() + array[0];
}

TEST(ProcessUtilities, AvailableStackIsWhatIsInUse) {
  const uint64_t here = ZEB_mem_available_stack();
  // The value grows with depth: the deeper frame adds its 4096 bytes of array and less than
  // another 4096 of overhead.
  EXPECT_THAT(stack_in_use_below_an_array() - here, testing::AllOf(testing::Ge(4096U), testing::Lt(8192U)));
}

TEST(ProcessUtilities, ThreadCreateCutsTheNameAndLeavesTheIdAloneOnFailure) {
  static char stack[8192];
  const auto read_attributes = [](void* out) {
    vuro_thread_attr_get(vuro_thread_get_id(), static_cast<vuro_thread_attr_t*>(out));
  };
  vuro_thread_attr_t seen{};
  vuro_thread_t thread = 0;
  const auto create = [&] {
    return kandrel_thread_create(read_attributes, &seen, stack, sizeof stack, "12345678901234567890",
                                 &thread);
  };
  // The refusal applies to one creation, so the same call succeeds the second time. In between,
  // `thread` must still be 0.
  host::refuse_next_thread();
  EXPECT_EQ(create(), OBU_CODE(0x8000054b));
  EXPECT_EQ(thread, 0U);

  ASSERT_EQ(create(), 0);
  // The new thread writes `seen`, so it has to be joined before the fields are read.
  vuro_thread_join(thread, nullptr);
  // Fifteen characters of the twenty remain.
  EXPECT_STREQ(seen.name, "123456789012345");
  EXPECT_EQ(seen.priority, 192);
  EXPECT_EQ(seen.stack_address, stack);
}

TEST(ProcessUtilities, SessionRequestChecksItsRecordAndPassesAContextOn) {
  const test::LogCapture log;
  const test::DriverJournal journal;
  session_request_record request{.type = 3};
  EXPECT_EQ(ZEB_session_request(nullptr), OBU_CODE(0x8000040e));
  EXPECT_EQ(ZEB_session_request(&request), OBU_CODE(0x80000414));
  EXPECT_TRUE(log.contains("Error 0x80000414 : ZEB_session_request failed for request type 3"));
  // Type 2 is accepted as a type, but the record's context is still zero, which gives a different
  // error.
  request.type = 2;
  EXPECT_EQ(ZEB_session_request(&request), OBU_CODE(0x8000040e));

  request.logical.context = 0x200000001;
  const int result = ZEB_session_request(&request);
  const JournalEntry sent = journal.calls("PLATFORM_ZOX_DRIVER", 294).at(0);
  EXPECT_EQ(result, sent.result);
  // The 64-bit context 0x200000001 travels as two words, low half 1 and high half 2, followed by
  // the address 16 bytes into the record.
  EXPECT_THAT(sent.words, testing::ElementsAre(1, 2, reinterpret_cast<uintptr_t>(&request) + 16));
}

TEST(ProcessUtilities, MigrationIsRefused) {
  const test::LogCapture log;
  EXPECT_EQ(kandrel_migrate_cpz(5), OBU_CODE(0x80000414));
  EXPECT_TRUE(
      log.contains("Error 0x80000414: kandrel_migrate_cpz: CPZ PD migration is not supported (heap id 5)"));
}

}  // namespace
}  // namespace kandrel
