// Where and when the handler of `on_log` runs, and what it may do there.

#include <atomic>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "tests/modules/reverse.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using namespace std::chrono_literals;

class LogHandler : public SystemTest {
 protected:
  // Runs `steps` on a thread of their own. A deadlock cannot be undone, so when they do not finish in time
  // the test program ends here rather than hang in the teardown.
  static void finishes_in_time(const std::function<void()>& steps) {
    auto done = std::async(std::launch::async, steps);
    if (done.wait_for(kPatience) == std::future_status::ready) return done.get();
    std::cerr << "the steps have not finished in time: a deadlock" << std::endl;
    std::abort();
  }
};

bool ready(const std::future<int32_t>& call) { return call.wait_for(0s) == std::future_status::ready; }

TEST_F(LogHandler, GetsEveryLineOnceAndInOrderOnAThreadOfTheShell) {
  std::mutex mutex;
  std::vector<std::string> handled;
  std::set<std::thread::id> threads;
  std::vector<LogLine> kept;
  {
    apps::Shell shell(settings);
    const auto module = shell.open(module_uri("reverse"));
    auto logging = std::async(std::launch::async,
                              [&] { return module.call(kReverseLog, 5, std::string("line"), 2000).code(); });
    // Some lines are kept before the handler comes, and the others come after it.
    const auto has_line_100 = [](const apps::Transcript& all) {
      return std::any_of(all.log.begin(), all.log.end(),
                         [](const LogLine& line) { return line.text.ends_with("line 100"); });
    };
    ASSERT_TRUE(shell.process().wait_until(has_line_100, kPatience));
    shell.on_log([&](const LogLine& line) {
      const std::lock_guard guard(mutex);
      handled.push_back(line.text);
      threads.insert(std::this_thread::get_id());
    });
    while (!ready(logging)) EXPECT_FALSE(shell.log().empty());
    EXPECT_EQ(logging.get(), 0);
    EXPECT_TRUE(shell.stop().clean());
    kept = shell.log();
  }
  std::vector<std::string> texts;
  for (const LogLine& line : kept) texts.push_back(line.text);
  EXPECT_GT(texts.size(), 2000U);
  EXPECT_EQ(handled, texts);
  EXPECT_EQ(threads.size(), 1U);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST_F(LogHandler, IsReplacedOnceItHasFinishedItsLine) {
  std::promise<void> running, replacing, release;
  std::atomic<bool> finished = false;
  std::once_flag first_line;
  shell().on_log([&](const LogLine&) {
    std::call_once(first_line, [&] {
      running.set_value();
      release.get_future().wait();
      finished = true;
    });
  });
  ASSERT_EQ(running.get_future().wait_for(kPatience), std::future_status::ready);
  auto replaced = std::async(std::launch::async, [&] {
    replacing.set_value();
    shell().on_log(nullptr);
    return finished.load();
  });
  replacing.get_future().wait();
  release.set_value();
  EXPECT_TRUE(replaced.get());
}

// Each handler would deadlock if it ran where the application reads the log, or under the lock of the
// process.
TEST_F(LogHandler, MayCallTheShellAndTakeALockThatTheApplicationHoldsWhileItCallsTheShell) {
  const auto module = open_module("reverse");
  std::mutex application;  // the application's thread holds it while it reads the log
  const std::vector<std::pair<std::string, std::function<void()>>> handlers = {
      {"reads the log", [&] { EXPECT_FALSE(shell().log().empty()); }},
      {"reads the transcript", [&] { shell().process().read([](const apps::Transcript&) { return 0; }); }},
      {"takes the application's lock", [&] { const std::lock_guard guard(application); }},
  };
  for (const auto& [name, handle] : handlers) {
    SCOPED_TRACE(name);
    std::promise<void> last_line;
    finishes_in_time([&] {
      shell().on_log([&](const LogLine& line) {
        handle();
        if (line.text.ends_with(name + " 299")) last_line.set_value();
      });
      auto logging =
          std::async(std::launch::async, [&] { return module.call(kReverseLog, 5, name, 300).code(); });
      while (!ready(logging)) {
        const std::lock_guard guard(application);
        shell().log();
      }
      EXPECT_EQ(logging.get(), 0);
      last_line.get_future().wait();
      shell().on_log(nullptr);
    });
  }
}

}  // namespace
}  // namespace kandrel::test
