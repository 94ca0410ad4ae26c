/*
 * Sends ordinary and deliberately malformed calls to a running shell and checks what comes back in
 * the answer's header, in the result code and in the journal of driver calls. The first use of
 * shell() starts the shell with `settings`, so each test edits those before it. Journal counts are
 * waited for where the shell is still running, and read after a stop where the list must be
 * complete.
 */
#include <array>

#include "tests/modules/buffers.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using apps::RawCall;
using testing::ElementsAre;

using Engine = SystemTest;

// The three words lie at bytes 248 to 259, hence the 260. A shorter header fails the test and
// yields zeros instead of a read past its end.
std::array<uint32_t, 3> crcs_of(const apps::RawAnswer& answer) {
  std::array<uint32_t, 3> words{};
  EXPECT_GE(answer.header.size(), 260U);
  if (answer.header.size() >= 260) std::memcpy(words.data(), &answer.header[248], sizeof(words));
  return words;
}

TEST_F(Engine, ReturnsBufferCrcsInBothHeaderForms) {
  settings.attributes = 1 << 2;
  const apps::Module buffers = open_module("buffers");
  const std::string digits = "123456789";
  const std::string empty;
  for (const HeaderForm form : {HeaderForm::kNarrow, HeaderForm::kWide}) {
    shell().set_thread_options({.form = form});
    std::string letters = "xyz";
    const apps::Argument arguments[] = {in(digits), in(empty), out(letters)};
    EXPECT_THAT(crcs_of(buffers.invoke_raw(kBuffersWriteLetters, arguments)),
                ElementsAre(0x89A1897F, 0, 0x2C17398C));
    EXPECT_EQ(letters, "abc");

    // Starts as ones, so that the zeros expected below must have been written by the module.
    std::array<uint32_t, 4> seen{1, 1, 1, 1};
    EXPECT_TRUE(buffers.invoke(kBuffersDescribe, {in(digits), in(empty), out(seen)}).ok());
    EXPECT_THAT(seen, ElementsAre(testing::Ne(0), 9, 0, 0));

    // Marks the same 12 bytes that crcs_of() reads. They come back unchanged, so this call on
    // handle 4 has no CRCs written to it.
    const auto mark = [](RawCall call) { std::fill_n(&call.header[248], 12, 0x11); };
    EXPECT_THAT(crcs_of(shell().at(4).invoke_raw(31, arguments, mark)), testing::Each(0x11111111));
  }
}

TEST_F(Engine, AnswersEachOddMessageOnceAndServesTheNext) {
  settings.listener = false;
  const struct {
    const char* what;
    uint32_t handle;
    apps::Tamper tamper;
    uint32_t code;
  } cases[] = {
      {"process kill", 1,
       [](RawCall call) {
         call.message.pid = 5;
         call.message.page = {};
       },
       0x80000414},
      {"arguments without a header", 4, [](RawCall call) { call.message.page = {}; }, 0x8000040e},
      {"header of size 0", 4, [](RawCall call) { call.message.page.size = 0; }, 0x80000486},
      {"unknown handle", 2, {}, 0x8000043e},
  };
  settings.journal = true;
  const uint32_t word = 5;
  const uint32_t asid = shell().address_space_id();
  for (const auto& c : cases) {
    // Asking for the address space id after each case shows that the same shell still serves an
    // ordinary call.
    EXPECT_EQ(shell().at(c.handle).invoke_raw(1, {in(word)}, c.tamper).result, c.code) << c.what;
    EXPECT_EQ(shell().address_space_id(), asid) << "after " << c.what;
  }
  // queue_calls() without a count does not wait, so the shell is stopped before its journal is
  // read.
  shell().stop();
  std::vector<uint32_t> failures;
  for (const JournalEntry& answer : queue_calls(0x103)) {
    if (answer.words[1] != 0) failures.push_back(answer.words[1]);
  }
  EXPECT_THAT(failures, ElementsAre(0x80000414, 0x8000040e, 0x80000486, 0x8000043e));
}

TEST_F(Engine, EarlyAndPolledAnswersBringTheOutput) {
  settings.journal = true;
  settings.cpu_capabilities = 1;
  const apps::Module buffers = open_module("buffers");
  const auto inverts = [&] {
    uint8_t inverse = 0;
    return buffers.invoke(kBuffersInvert, {in(uint8_t{0x0f}), out(inverse)}).ok() && inverse == 0xf0;
  };
  ASSERT_TRUE(shell().set_qos_latency(100).ok());
  EXPECT_TRUE(inverts());
  EXPECT_EQ(queue_calls(0x113, 1).size(), 1U);
  EXPECT_EQ(queue_calls(0x120, 1).back().words.back(), 0U);

  ASSERT_TRUE(shell().set_poll_mode(true, 100).ok());
  shell().set_thread_options({.polls = true});
  EXPECT_TRUE(inverts());
  // The earlier call left one entry, so this waits for a second and looks at the newest.
  EXPECT_EQ(queue_calls(0x120, 2).back().words.back(), 1U);
}

TEST_F(Engine, ReportsACallInThreeDiagnosticPackets) {
  settings.listener = false;
  settings.journal = true;
  settings.attributes = 1 << 18;
  // The id is not used; the call is made only for the packets it causes.
  shell().address_space_id();
  const auto packets = driver_calls("PLATFORM_ZOX_DRIVER", 285, 3);
  ASSERT_EQ(packets.size(), 3U);
  for (size_t i = 0; i < packets.size(); ++i) {
    std::array<uint32_t, 12> words{};
    ASSERT_EQ(packets[i].inputs[1].size(), sizeof(words));
    std::memcpy(words.data(), packets[i].inputs[1].data(), sizeof(words));
    EXPECT_THAT((std::array{packets[i].words[0], words[2], words[3], words[8], words[11]}),
                ElementsAre(i < 2 ? 7 : 8, 4, 0x05000100, 0xffffffff, 0));
  }
}

}  // namespace
}  // namespace kandrel::test
