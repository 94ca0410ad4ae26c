#include "platform/ZEB_utils/panic.h"

#include <gmock/gmock.h>

#include "platform/kandrel_process/exception_info.h"
#include "platform/kandrel_process/process_state.h"
#include "tests/support/exceptions.h"
#include "tests/support/log_capture.h"

namespace kandrel {
namespace {

using testing::_;
using testing::ElementsAre;
using testing::FieldsAre;

uint32_t list_codes(const std::vector<uint32_t>& codes) {
  return olmi_current_process1_panic_err_codes(0, codes.data(), static_cast<int>(codes.size()));
}

void check(uint32_t code) { crash_on_err_code(static_cast<Status>(code)); }

TEST(Panic, CrashesOnAListedCodeAndSaysWhy) {
  const test::LogCapture log;
  mark_process_created();
  ASSERT_EQ(list_codes({0x80000406, 0x80000402}), 0U);
  const vuro_exception_record record = test::exception_of([] { check(0x80000402); });

  EXPECT_EQ(record.code, 0U);
  EXPECT_EQ(last_exception_info().thread, record.thread);
  EXPECT_STREQ(last_exception_info().reason, "Crashing due to panic error code : 0x80000402");
  const std::string text = "crash_on_err_code : Crashing due to panic error code : 0x80000402";
  EXPECT_THAT(test::debug_ring_text(), testing::EndsWith("  " + text + "\n"));
  EXPECT_THAT(log.lines(),
              ElementsAre(FieldsAre(18, _, _, _, " " + text, _, _), FieldsAre(3, _, _, _, text, _, _)));
}

TEST(Panic, LetsEveryOtherCodePass) {
  const vuro_exception_record record = test::exception_of([] {
    list_codes({0x80000401, 0x80000402});
    check(0x80000401);  // no process yet
    mark_process_created();
    list_codes({0x8000040d});
    check(0x80000402);  // only on the previous list
    check(0x8000040d);  // transient
    list_codes({0x80000406});
    mark_process_exiting();
    check(0x80000406);
    vuro_exception_raise_nonfatal(77);
  });
  EXPECT_EQ(record.code, 77U) << last_exception_info().reason;
}

TEST(Panic, IsNotEnteredAgainByAHookThatFailsWithAListedCode) {
  static int lines = 0;
  const debug_hook failing = [](void*, int, const char*, int, const char*, const char*, va_list, uint32_t,
                                uint32_t) {
    ++lines;
    check(0x80000410);
  };
  ASSERT_EQ(ZEB_debug_hook_add(failing, nullptr, HookSlot::kApps), 0);
  mark_process_created();
  ASSERT_EQ(list_codes({0x80000402, 0x80000410}), 0U);

  test::exception_of([] { check(0x80000402); });
  EXPECT_EQ(lines, 1);
  EXPECT_STREQ(last_exception_info().reason, "Crashing due to panic error code : 0x80000402");
}

TEST(Panic, TakesOneToThirtyTwoCodes) {
  const test::LogCapture log;
  EXPECT_EQ(list_codes(std::vector<uint32_t>(32, 1)), 0U);
  EXPECT_EQ(list_codes({}), 0x8000040e);
  EXPECT_EQ(list_codes(std::vector<uint32_t>(33, 1)), 0x8000040e);
  EXPECT_THAT(log.messages(3),
              ElementsAre(" olmi_current_process1_panic_err_codes : number of panic err codes "
                          ": 33 crossed max limit : 32\n"));
}

TEST(ProcessState, CountsAsExitingUnlessItRuns) {
  EXPECT_FALSE(mark_process_exiting());
  EXPECT_TRUE(is_process_exiting());
  mark_process_created();
  EXPECT_FALSE(is_process_exiting(OBU_CODE(0x80000402)));
  EXPECT_TRUE(is_process_exiting(0xd));
  EXPECT_TRUE(is_process_exiting(OBU_CODE(0x8000040d)));
  EXPECT_TRUE(mark_process_exiting());
  EXPECT_FALSE(mark_process_exiting());
  EXPECT_TRUE(is_process_exiting());
}

TEST(ProcessState, AnswersQueriesFromTheModeWord) {
  uint8_t type = 0;
  EXPECT_EQ(ZEB_get_pd_type(&type), 0);
  EXPECT_EQ(type, 10);
  EXPECT_EQ(uint32_t(ZEB_get_pd_type(nullptr)), 0x8000040e);
  for (const uint32_t mode : {0x3fffffffU, 0x40000000U, 0xc0000000U}) {
    set_process_mode(mode);
    EXPECT_EQ(kandrel_get_status_reserved_bit(), mode == 0x40000000);
  }
}

}  // namespace
}  // namespace kandrel
