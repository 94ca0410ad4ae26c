// The fixture of a system test: a real shell, whose files are at first the test libraries.
//
// Edit `settings`, then use `shell()`, which starts it. At the end the shell must exit cleanly, unless the
// test has looked at its end with `ending()`. A failed test prints the shell's console and the end of its
// log.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "tests/probes/usage.h"
#include "tests/support/test_modules.h"

namespace kandrel::test {

using apps::in;
using apps::out;

class SystemTest : public ::testing::Test {
 protected:
  apps::Shell& shell() {
    if (!shell_) shell_.emplace(settings);
    return *shell_;
  }

  // Each of these loads a library, which needs the listener.
  apps::Module open_module(const std::string& name) {
    provide(module_file(name));
    return shell().open(module_uri(name));
  }

  apps::Module open_probe(const std::string& name) {
    provide(module_file(name));
    return shell().open(name);
  }

  // Copies a test library to a file root of the test's own.
  void provide(const std::string& file) const {
    namespace fs = std::filesystem;
    const fs::path copy = fs::path(settings.file_root) / file;
    if (!fs::exists(copy)) fs::copy_file(fs::path(KANDREL_TEST_LIBRARIES) / file, copy);
  }

  Usage usage() {
    Usage now;
    if (!usage_probe_) usage_probe_ = open_probe("usage");
    usage_probe_->call(0, out(now)).check("reading the shell's usage");
    return now;
  }

  // Waits for the shell to end by itself.
  apps::Ending ending() {
    ending_seen_ = true;
    return shell().wait();
  }

  // The calls of one driver method so far, once there are at least `count`. Needs `settings.journal`.
  std::vector<JournalEntry> driver_calls(std::string_view device, uint32_t method, size_t count = 0) {
    EXPECT_TRUE(settings.journal) << "the journal is off";
    std::vector<JournalEntry> found = shell().process().driver_calls(device, method, count, kPatience);
    EXPECT_GE(found.size(), count) << "too few calls of method " << method;
    return found;
  }

  std::vector<JournalEntry> queue_calls(uint32_t method, size_t count = 0) {
    return driver_calls("/dev/kandrel-pyt", method, count);
  }

  // Each is in force when it returns. Faults for the start go into `settings.faults`.
  void inject_fault(const DriverFault& fault) { shell().process().request(fault); }
  void clear_faults() { shell().process().request(link::ClearFaults{}); }
  void refuse_next_thread(int skip = 0) { shell().process().request(link::RefuseThread{skip}); }

  // Whether a log line holds `text` by now.
  bool logged(std::string_view text) { return wait_for_log(text, 1, {}); }

  // False if `count` such lines do not come.
  [[nodiscard]] bool wait_for_log(std::string_view text, ptrdiff_t count = 1,
                                  std::chrono::seconds limit = kPatience) {
    const auto holds = [=](const LogLine& line) { return line.text.find(text) != std::string::npos; };
    return shell().process().wait_until(
        [&](const apps::Transcript& all) {
          return std::count_if(all.log.begin(), all.log.end(), holds) >= count;
        },
        limit);
  }

  void TearDown() override {
    if (!shell_) return;
    const apps::Ending end = shell_->stop();
    EXPECT_TRUE(ending_seen_ || end.clean()) << "the shell " << end;
    EXPECT_THAT(shell_->console(), ::testing::Not(::testing::ContainsRegex("Sanitizer|runtime error:")));
    if (HasFailure()) print_transcript();
  }

  // How long a test waits for what the shell should do by itself.
  static constexpr std::chrono::seconds kPatience{60};

  LaunchSettings settings{.file_root = KANDREL_TEST_LIBRARIES};

 private:
  static constexpr size_t kLinesShown = 40;

  void print_transcript() const {
    const auto log = shell_->log();
    for (size_t index = log.size() - std::min(log.size(), kLinesShown); index < log.size(); ++index) {
      std::cout << "log: " << log[index].text << '\n';
    }
    std::cout << "console:\n" << shell_->console() << shell_->crash_report() << std::endl;
  }

  std::optional<apps::Shell> shell_;
  std::optional<apps::Module> usage_probe_;  // stays open, so that it weighs the same in every reading
  bool ending_seen_ = false;
};

}  // namespace kandrel::test
