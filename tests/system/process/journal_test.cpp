// The application's wait for the driver calls that the journal reports.

#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using namespace std::chrono_literals;

class Journal : public SystemTest {
 protected:
  Journal() { settings.journal = true; }

  static bool is_answer(const JournalEntry& entry, uint32_t result) {
    return entry.device == "/dev/kandrel-pyt" && entry.method == 0x103 && entry.words.at(1) == result;
  }
};

// The answer reaches the application before the driver call that sent it has returned and been entered.
TEST_F(Journal, AWaitTakesTheEntryOfTheCallThatBroughtTheAnswer) {
  const struct {
    const char* what;
    uint32_t handle, method, result;
  } calls[] = {
      {"a method beyond the last", 1, 18, 0x80000414},
      {"a method without its argument", 1, 0, 0x8000040e},
      {"a handle that nothing has", 2, 1, 0x8000043e},
  };
  for (const auto& call : calls) {
    ASSERT_EQ(shell().at(call.handle).invoke(call.method), call.result) << call.what;
    const auto answers = shell().process().driver_calls(
        [&](const JournalEntry& entry) { return is_answer(entry, call.result); }, 1, 60s);
    ASSERT_EQ(answers.size(), 1U) << call.what;
    EXPECT_EQ(answers[0].result, 0) << call.what;
  }
}

TEST_F(Journal, AWaitGivesWhatHasComeWhenTheTimeIsUpOrTheProcessHasEnded) {
  const auto exits = [&](std::optional<std::chrono::milliseconds> limit) {
    return shell().process().driver_calls("/dev/kandrel-pyt", 0x10a, 2, limit).size();
  };
  EXPECT_EQ(exits(10ms), 0U);
  EXPECT_EQ(shell().request_exit(), 0);
  EXPECT_TRUE(ending().clean());
  EXPECT_EQ(exits(std::nullopt), 1U);
}

}  // namespace
}  // namespace kandrel::test
