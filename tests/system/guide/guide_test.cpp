// Runs each example of docs/applications.md, which the build takes out of the page, and checks what it does.
// The examples see what an application sees, from the lines that the page says they all start from.

#include "prelude.inc"
// What the tests need besides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <kandrel/remote.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "examples/capitals.h"
#include "host/apps/queue.h"
#include "tests/modules/reverse.h"
#include "tests/support/reverse_calls.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_modules.h"

using namespace std::chrono_literals;

// The example of docs/queues.md.
Packet exchange(const Shell& shell, const Module& library, uint32_t start, uint32_t stop,
                std::span<const uint8_t> bytes);

namespace {

constexpr std::chrono::seconds kPatience{60};

bool logged(Process& process, const std::string& text) {
  return process.wait_until(
      [&](const Transcript& all) {
        return std::any_of(all.log.begin(), all.log.end(), [&](const kandrel::LogLine& line) {
          return line.text.find(text) != std::string::npos;
        });
      },
      kPatience);
}

kandrel::LaunchSettings with_test_libraries() { return {.file_root = KANDREL_TEST_LIBRARIES}; }

Module chatter(const Shell& shell) { return shell.open(kandrel::test::module_uri("reverse")); }

std::filesystem::path test_library(const std::string& module) {
  return std::filesystem::path(KANDREL_TEST_LIBRARIES) / kandrel::test::module_file(module);
}

// The examples find their libraries in the folder "libraries" of the working directory.
class InAFolderWith {
 public:
  explicit InAFolderWith(const std::filesystem::path& library) {
    std::filesystem::create_directory(temporary_.path() / "libraries");
    std::filesystem::copy_file(library, temporary_.path() / "libraries" / library.filename());
    std::filesystem::current_path(temporary_.path());
  }
  ~InAFolderWith() { std::filesystem::current_path(before_); }

 private:
  const kandrel::test::TemporaryFolder temporary_;
  const std::filesystem::path before_ = std::filesystem::current_path();
};

TEST(Guide, SmoothsAFrameAndFindsThePeakBehindAnFd) {
  const InAFolderWith folder(FILTER_LIBRARY);
#include "first.inc"
  EXPECT_EQ(peak, 1000U);
  EXPECT_THAT(std::span(filtered).first(4), ::testing::ElementsAre(333, 666, 1000, 1000));
  frame.as<int16_t>()[17] = -1200;
  peak = 0;
#include "memory.inc"
  EXPECT_EQ(peak, 1200U);
  EXPECT_EQ(shell.memory().records(), 0U);
  EXPECT_TRUE(shell.stop().clean());
}

// The example of docs/libraries.md, in the module "totals".
TEST(Guide, ALibraryReadsTheBytesBehindAHandleFromItsOffset) {
  Shell shell(with_test_libraries());
  const SharedBuffer buffer = shell.allocate(64 * sizeof(uint32_t));
  const std::span values = buffer.as<uint32_t>();
  for (size_t i = 0; i < values.size(); ++i) values[i] = i;
  const int fd = shell.memory().open_fd(buffer);
  uint32_t sum = 0;
  shell.open(kandrel::test::module_uri("totals"))
      .call(2, shell.memory().in_handle(fd, 16 * sizeof(uint32_t)), uint32_t{4}, out(sum))
      .check();
  EXPECT_EQ(sum, 16U + 17 + 18 + 19);
  EXPECT_EQ(shell.memory().close_fd(fd), 0);
  EXPECT_TRUE(shell.stop().clean());
}

// The example of docs/resources.md, in the module "vtcm_steps".
TEST(Guide, RunsStepsOnVtcmWithTheCoprocessorHeld) {
  Shell shell(with_test_libraries());
  uint32_t steps = 0;
  shell.open(kandrel::test::module_uri("vtcm_steps")).call(2, out(steps)).check();
  EXPECT_EQ(steps, 3U);
  EXPECT_TRUE(shell.stop().clean());
}

TEST(Guide, TheFilterFindsThePeakFromTheHandlesOffset) {
  const InAFolderWith folder(FILTER_LIBRARY);
  Shell shell({.file_root = "libraries"});
  const SharedBuffer frame = shell.allocate(8 * sizeof(int16_t));
  std::ranges::copy(std::array<int16_t, 8>{-3000, 0, 0, 0, 5, -7, 6, 0}, frame.as<int16_t>().begin());
  const int fd = shell.memory().open_fd(frame);
  uint32_t peak = 0;
  shell.open("file:///libfilter_skel.so?filter_skel_handle_invoke&_modver=1.0")
      .call(4, shell.memory().in_handle(fd, 4 * sizeof(int16_t)), uint32_t{4}, out(peak))
      .check();
  EXPECT_EQ(peak, 7U);
  EXPECT_EQ(shell.memory().close_fd(fd), 0);
  EXPECT_TRUE(shell.stop().clean());
}

TEST(Guide, CallsBuiltInMethodsThatHaveNoHelper) {
  Shell shell;
  ASSERT_TRUE(shell.process().read([](const Transcript& all) { return all.state_log.empty(); }));
#include "built_in.inc"
  EXPECT_EQ(serial, 0x5eed1234U);
  EXPECT_TRUE(
      shell.process().wait_until([](const Transcript& all) { return !all.state_log.empty(); }, kPatience));
  EXPECT_TRUE(shell.stop().clean());
}

TEST(Guide, BuildsASharedBuffer) {
#include "shared_buffer.inc"
  EXPECT_TRUE(logged(shell.process(), "HLOS cpu pid 4321"));
  EXPECT_TRUE(logged(shell.process(), "user configured 1 panic based error codes for HLOS pid 4321"));
  EXPECT_EQ(shell.at(99).call(2), 0x8000040d) << "a call on a handle that is not open";
  const Ending ending = shell.wait();
  EXPECT_EQ(ending.kind, Ending::Kind::kCrashed);
  EXPECT_EQ(ending.code, 8);
  EXPECT_THAT(shell.crash_report(), ::testing::HasSubstr("Crashing due to panic error code : 0x8000043e"));
}

TEST(Guide, SeesEveryLineButKeepsTheLatest) {
  const InAFolderWith folder(test_library("reverse"));
#include "log.inc"
  const Module module = chatter(shell);
  EXPECT_EQ(module.call(kReverseWaitForListener), 0);
  const size_t before = lines;
  ASSERT_EQ(module.call(kReverseLog, 5, std::string("line"), 20'100), 0);
  EXPECT_TRUE(logged(shell.process(), "line 20099"));
  shell.process().end_log_delivery();
  EXPECT_GE(lines, before + 20'100);
  EXPECT_EQ(shell.log().size(), 20'000U);
  EXPECT_TRUE(shell.stop().clean());
}

TEST(Guide, OffersAModuleOfItsOwn) {
  const InAFolderWith folder(test_library("reverse"));
#include "mixer.inc"
  const Module caller = chatter(shell);
  uint32_t handle = 0;
  caller.call(kReverseOpen, "mixer", out(handle)).check();
  // The module's reverse call, with the buffers of the skeleton's convention: the scalars first.
  const auto call = [&](uint32_t method, std::vector<Argument> buffers) {
    const uint32_t target[] = {handle, method};
    buffers.insert(buffers.begin(), in(target));
    return caller.invoke(kReverseForward, buffers);
  };
  EXPECT_EQ(call(0, {in(std::array{2U, 6U}), in("drums")}), 0);
  EXPECT_EQ(labels[2], "drums");

  const int16_t samples[] = {100, -300, 51};
  int16_t mixed[3] = {};
  uint32_t peak = 0;
  EXPECT_EQ(call(1, {in(std::array{3U, 3U}), in(samples), out(peak), out(mixed)}), 0);
  EXPECT_THAT(mixed, ::testing::ElementsAre(50, -150, 25));
  EXPECT_EQ(peak, 150U);
  EXPECT_EQ(call(1, {in(std::array{3U, 2U}), in(samples), out(peak), out(std::span(mixed).first(2))}),
            OBU_EBADARG);
  EXPECT_TRUE(shell.stop().clean());
}

TEST(Guide, AHostedLibraryCallsAModuleOfTheApplication) {
  std::atomic<int> calls = 0;
  Shell shell(with_test_libraries());
  shell.offer("adder", {{0, [&](uint32_t a, uint32_t b, uint32_t& sum) {
                           ++calls;
                           sum = a + b;
                         }}});
  uint32_t sum = 0;
  EXPECT_EQ(shell.open(kandrel::test::module_uri("adding")).call(2, 19U, 23U, out(sum)), 0);
  EXPECT_EQ(sum, 42U);
  EXPECT_EQ(calls, 1) << "its open and close reach the application, not the module";
  EXPECT_TRUE(shell.stop().clean());
}

TEST(Guide, ForwardsRecordsCutShort) {
  const InAFolderWith folder(test_library("reverse"));
#include "records.inc"
  const std::string long_text(300, 'x');
  ASSERT_EQ(chatter(shell).call(kReverseLog, 5, long_text, 1), 0);
  EXPECT_EQ(shell.stop_forwarding_log(), 0);
  const std::lock_guard guard(mutex);
  EXPECT_THAT(texts, ::testing::Contains(long_text.substr(0, 211)));
  EXPECT_THAT(files, ::testing::Each(::testing::SizeIs(::testing::Le(29))));
  EXPECT_THAT(files, ::testing::Contains(::testing::SizeIs(29))) << "the shell's own, cut";
  EXPECT_TRUE(shell.stop().clean());
}

TEST(Guide, NamesADumpAfterTheProcess) {
  const InAFolderWith folder(test_library("heap_user"));
#include "dumps.inc"
  shell.open(kandrel::test::module_uri("heap_user")).close().check();
  EXPECT_TRUE(shell.stop().clean());
  EXPECT_TRUE(std::filesystem::exists("libraries/wosk_leak_block_info_12_app_end.csv"));
}

TEST(Guide, WaitsForAJournalEntry) {
#include "journal.inc"
  EXPECT_EQ(status, 0x8000040dU);
  EXPECT_TRUE(shell.stop().clean());
}

TEST(Guide, AsksForMemoryToLoadALibraryAndToGrowTheHeap) {
  Shell shell(with_test_libraries());
  const kandrel::test::ReverseCalls calls(shell);
  const size_t before = calls.to("apps_mem").size();
  const Module module = chatter(shell);
  const size_t loaded = calls.to("apps_mem").size();
  EXPECT_GT(loaded, before);
  EXPECT_EQ(module.call(kReverseGrowHeap, 0x580000), 0);
  EXPECT_GT(calls.to("apps_mem").size(), loaded);
  EXPECT_TRUE(shell.stop().clean());
}

uint32_t add(const Module& caller, uint32_t adder, uint32_t a, uint32_t b) {
  const uint32_t target[] = {adder, 0}, addends[] = {a, b};
  uint32_t sum = 0;
  EXPECT_EQ(caller.invoke(kReverseForward, {in(target), in(addends), out(sum)}), 0);
  return sum;
}

// Opens a library, waits for the file service, grows the heap and calls a module of the application: each
// needs reverse calls. The last call is posted while the listener still serves a caller who has left.
void use_reverse_calls(const Shell& shell, const kandrel::test::ReverseCalls& calls) {
  const Module module = chatter(shell);
  const Module canceller = shell.open("cancel");
  EXPECT_EQ(module.call(kReverseWaitForListener), 0);
  const size_t memory_calls = calls.to("apps_mem").size();
  EXPECT_EQ(module.call(kReverseGrowHeap, 0x580000), 0);
  EXPECT_GT(calls.to("apps_mem").size(), memory_calls);
  uint32_t adder = 0;
  ASSERT_EQ(module.call(kReverseOpen, "adder", out(adder)), 0);
  EXPECT_EQ(add(module, adder, 40, 2), 42U);

  std::promise<uint32_t> parked;
  std::promise<void> released;
  shell.offer("park", {{0, [&](const ReverseCall& call) {
                          parked.set_value(call.caller);
                          released.get_future().wait();
                        }}});
  auto leaving = std::async(std::launch::async, [&] { return module.call(kReverseRepeat, "park", 1); });
  EXPECT_EQ(canceller.call(0, parked.get_future().get()), 0);
  EXPECT_EQ(leaving.get(), -1);
  auto adding = std::async(std::launch::async, [&] { return add(module, adder, 5, 6); });
  std::vector<uint8_t> none;
  uint32_t length = 0;
  while (!shell.at(3).call(5, 0U, 0U, out(none), out(length)).ok()) std::this_thread::yield();
  released.set_value();
  EXPECT_EQ(adding.get(), 11U);
}

TEST(Guide, ServesReverseCallsItself) {
  const InAFolderWith folder(test_library("reverse"));
  std::filesystem::copy_file(test_library("cancel"), "libraries/libcancel_skel.so");
#include "listener.inc"
  const kandrel::test::ReverseCalls calls(shell);
  EXPECT_NO_THROW(use_reverse_calls(shell, calls));
  EXPECT_EQ(shell.request_exit(), 0);
  listening.join();
  EXPECT_FALSE(calls.to("apps_std").empty());
  EXPECT_TRUE(shell.wait().clean());
}

TEST(Guide, EndsItsOwnListenerWhenTheShellStops) {
  const InAFolderWith folder(test_library("reverse"));
#include "listener.inc"
  chatter(shell).close().check();
  EXPECT_TRUE(shell.stop().clean());
  listening.join();
}

TEST(Guide, ExchangesAPacketThroughAQueue) {
  Shell shell({.file_root = CAPITALS_FOLDER});
  const Module capitals = shell.open(CAPITALS_URI);
  const std::vector<uint8_t> word{'q', 'u', 'e', 'u', 'e'};
  const Packet response = exchange(shell, capitals, kCapitalsStart, kCapitalsStop, word);
  EXPECT_THAT(response.message, ::testing::ElementsAre('Q', 'U', 'E', 'U', 'E'));
  EXPECT_TRUE(shell.stop().clean());
}

}  // namespace
