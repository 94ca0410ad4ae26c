#include "platform/exports/diagnostics.h"

#include "tests/unit/platform/fixture.h"

namespace kandrel::test {
namespace {

using Diagnostics = PlatformFixture;

TEST_F(Diagnostics, EachNoticeCarriesItsNameAndRecord) {
  void* const library = pointer_to(0xabc0);
  const struct {
    Status status;
    uint32_t command;
    const char* name;
    uint32_t argument;
    Words record;
  } cases[] = {
      {rpctrace_notify_mod_open("libx.so", 256, library, 0x5000, 0x600),
       2,
       "libx.so",
       256,
       {0, 0xabc0, 7, 0, 0x5000, 0x600, 0}},
      {rpctrace_notify_mod_close(library), 3, "", 0, {0, 0xabc0, 7, 0, 0, 0, 0}},
      {rpctrace_notify_method_start(77, 12), 4, nullptr, 0, {0, 77, 7, 12, 0, 0, 0}},
      {rpctrace_notify_method_end(77, 12), 5, nullptr, 0, {0, 77, 7, 12, 0, 0, 0}},
      {is_adaptive_qos_supported(), 6, nullptr, 0, {0, 0, 0, 0, 0, 0, 0}},
      {rpctrace_notify_rtld_open("./libx.so", 10, library, 0x5000, 0x600),
       7,
       "./libx.so",
       10,
       {0, 0xabc0, 7, 0, 0x5000, 0x600, 0}},
      {rpctrace_notify_rtld_close(library), 8, " ", 0, {0, 0xabc0, 7, 0, 0, 0, 0}},
  };
  const auto calls = sent(277);
  ASSERT_EQ(calls.size(), std::size(cases));
  for (auto call = calls.begin(); const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string name = c.name != nullptr ? c.name : "";
    EXPECT_EQ(c.status, 0);
    EXPECT_THAT(call->words, ElementsAre(c.command, testing::_, name.size(), c.argument, testing::_));
    EXPECT_EQ(call->words[1] == 0, c.name == nullptr);
    EXPECT_EQ(call->text(1), name);
    EXPECT_EQ(record_words(*call++, 4), c.record);
  }

  host::settings().adaptive_qos = false;
  EXPECT_NE(is_adaptive_qos_supported(), 0);
}

TEST_F(Diagnostics, AnOpenNoticeIsNotSentWithoutTheAttributes) {
  refuse(272, 9);
  EXPECT_EQ(rpctrace_notify_mod_open("a", 2, nullptr, 0, 0), 9);
  EXPECT_EQ(rpctrace_notify_rtld_open("a", 1, nullptr, 0, 0), 9);
  EXPECT_THAT(sent(277), IsEmpty());
  EXPECT_TRUE(log.contains("Error 0x9: rpctrace_notify_rtld_open failed to get process attributes"));
  EXPECT_EQ(rpctrace_notify_mod_close(nullptr), 0);
}

TEST_F(Diagnostics, ARefusedPacketIsLoggedOnlyAtRuntimeLevel) {
  const uint8_t packet[48] = {1, 2};
  EXPECT_EQ(send_debug_log(8, packet, 48), 0);
  EXPECT_THAT(last(285).words, ElementsAre(8, address_of(packet), 48));
  refuse(285, 4);
  EXPECT_EQ(send_debug_log(8, packet, 48), 4);
  EXPECT_THAT(log.messages(18), ElementsAre("Error 0x4: platform_zox_send_debug_log failed"));
  EXPECT_THAT(log.messages(3), IsEmpty());
}

TEST_F(Diagnostics, ReportsReachTheHostsSink) {
  static std::map<ProcessReport, std::string> reports;
  host::set_report_sink([](ProcessReport kind, std::string_view text) { reports[kind] = text; });
  const uint32_t exception[9] = {};
  char text[] = "loaded, and more";
  const port::process_state_log state{.text = text, .capacity = sizeof(text), .used = 6};

  EXPECT_EQ(kandrel_post_crash_signature("signature"), 0);
  EXPECT_EQ(kandrel_send_crash_info(7, "info", exception), 0);
  EXPECT_EQ(platform_send_process_state_logbuf(&state), 0);
  EXPECT_THAT(last(276).words, ElementsAre(testing::_, 9));
  EXPECT_THAT(last(296).words, ElementsAre(7, testing::_, 4, address_of(exception)));
  EXPECT_THAT(last(295).words, ElementsAre(address_of(&state)));
  EXPECT_EQ(reports[ProcessReport::kCrashSignature], "signature");
  EXPECT_EQ(reports[ProcessReport::kCrashInfo], "info");
  EXPECT_EQ(reports[ProcessReport::kStateLog], "loaded");
}

}  // namespace
}  // namespace kandrel::test
