// How the invocation-queue driver finds a thread for a call, and what becomes of the call when it cannot.

#include <unistd.h>

#include <latch>
#include <set>

#include "tests/modules/buffers.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

constexpr char kQueue[] = "/dev/kandrel-pyt";

class Routing : public SystemTest {
 protected:
  Routing() { settings.journal = true; }

  apps::Result get_asid() {
    uint32_t asid = 0;
    return shell().at(4).call(5, out(asid));
  }
};

TEST_F(Routing, ShortLivedCallersLeaveNoDispatcherThreadBehind) {
  const Usage before = usage();
  const size_t memory_before = shell().shared_bytes_in_use();
  std::set<uint32_t> callers;
  for (int number = 0; number < 200; ++number) {
    std::jthread([&] {
      callers.insert(gettid());
      EXPECT_EQ(get_asid(), 0);
    }).join();
  }

  // Each thread that served a caller is reported when it ends, and again when a later call collects it. The
  // main thread can take a caller's call just as that caller's own thread is announced; it hands the call
  // back and asks for a second thread, which is refused, ends and is collected too. That one is not counted.
  const auto reports_of_served_threads = [&](uint32_t status) -> apps::Process::JournalMatch {
    return [&callers, status, served = std::set<uint32_t>()](const JournalEntry& entry) mutable {
      if (entry.device != kQueue) return false;
      if (entry.method == 0x101 && entry.result == 0 && callers.contains(entry.words[1]))
        served.insert(entry.words[0]);
      return entry.method == 0x109 && entry.words[1] == status && served.contains(entry.words[0]);
    };
  };
  const auto reports = [&](uint32_t status) {
    return shell().process().driver_calls(reports_of_served_threads(status), 200, kPatience).size();
  };
  ASSERT_EQ(reports(0x8000040d), 200U) << "ended";
  EXPECT_EQ(get_asid(), 0) << "collects the last";
  EXPECT_PRED2(std::mem_fn(&Usage::is_within), usage(), before);
  EXPECT_EQ(reports(0xffffffff), 200U) << "collected";
  EXPECT_EQ(shell().shared_bytes_in_use(), memory_before);
}

TEST_F(Routing, ACallRightAfterThreadExitIsNeverLost) {
  settings.listener = false;
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(get_asid(), 0);
    ASSERT_EQ(shell().end_dispatcher_thread(), 0);
  }
  EXPECT_EQ(queue_calls(0x101).size(), 100U);
}

TEST_F(Routing, AFirstCallTooLargeForTheMainThreadStillGetsItsOwn) {
  const auto module = open_module("buffers");
  const size_t threads = queue_calls(0x101).size();
  const uint8_t byte = 0;
  const std::vector many(120, in(byte));
  shell().set_thread_options({.id = 77});
  EXPECT_EQ(module.invoke(kBuffersIgnore, many), 0);

  // The main thread serves these itself, and its buffer cannot grow.
  shell().set_thread_options({.id = 78});
  EXPECT_EQ(shell().at(1).invoke(0, many), 0x80000426);
  EXPECT_EQ(module.invoke_raw(kBuffersIgnore, many, [](apps::RawCall call) { call.message.pid = 0; }).result,
            0x80000426);
  EXPECT_EQ(
      module.invoke_raw(kBuffersIgnore, {in(byte)}, [](apps::RawCall call) { call.message.pid = 0; }).result,
      0);
  EXPECT_EQ(queue_calls(0x101).size(), threads + 1);
}

TEST_F(Routing, NoFailureOfTheDriverLeavesACallerWaiting) {
  const struct {
    const char* what;
    uint32_t method;
    uint32_t result;
  } cases[] = {
      {"the call cannot be handed back", 0x104, 0x80000440},
      {"the new thread cannot announce itself", 0x101, 0x8000054b},
      {"the answer does not get through", 0x103, 0x80000440},
  };
  for (uint32_t id = 100; const auto& c : cases) {
    shell().set_thread_options({.id = id++});
    inject_fault({.device = kQueue, .method = c.method, .times = 1});
    EXPECT_EQ(get_asid(), c.result) << c.what;
    EXPECT_EQ(get_asid(), 0) << c.what;
  }
}

// A channel may claim anything. What it lies about fails its own calls, and costs the shell nothing.
TEST_F(Routing, AChannelThatLiesFailsOnlyItsOwnCalls) {
  shell().set_thread_options({.id = 77});
  const Usage before = usage();
  const struct {
    const char* what;
    apps::Tamper tamper;
    uint32_t code;
  } cases[] = {
      {"a header of 64 MB", [](apps::RawCall call) { call.place.size = 64 << 20; }, 0x8000044d},
      {"another caller's thread id", [](apps::RawCall call) { call.caller = 77; }, 0x80000420},
  };
  for (const auto& c : cases) {
    std::jthread([&] {
      shell().set_thread_options({.id = 78});
      uint32_t asid = 0;
      for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(shell().at(4).invoke_raw(5, {out(asid)}, c.tamper).result, c.code) << c.what;
      }
    }).join();
    EXPECT_EQ(get_asid(), 0) << "after " << c.what;
  }
  EXPECT_PRED2(std::mem_fn(&Usage::is_within), usage(), before);
}

// Beyond the process's limit a caller gets no thread, and its call fails. Once threads have been collected,
// callers get theirs again.
TEST_F(Routing, CallersBeyondTheThreadLimitFail) {
  settings.max_threads = 24;
  const Usage before = usage();
  constexpr size_t kCallers = 30;  // fewer than the 32 creations that may wait at once
  std::vector<apps::Result> results(kCallers);
  std::latch called(kCallers), leave(1);
  std::vector<std::jthread> callers;
  for (apps::Result& result : results) {
    callers.emplace_back([&] {
      result = get_asid();
      called.count_down();
      leave.wait();
    });
  }
  called.wait();
  EXPECT_LE(usage().threads, 24U);
  leave.count_down();
  callers.clear();

  const auto served = static_cast<size_t>(std::count(results.begin(), results.end(), 0));
  EXPECT_EQ(std::count(results.begin(), results.end(), 0x8000054b), kCallers - served);
  EXPECT_LT(served, kCallers);
  // A thread reports its end, and again once a later call has collected it. A thread that was never made is
  // reported with id 0.
  const auto await_reports = [&](uint32_t status, size_t count) {
    const auto of_thread = [&](const JournalEntry& entry) {
      return entry.method == 0x109 && entry.words[0] != 0 && entry.words[1] == status;
    };
    const auto enough = [&](const apps::Transcript& all) {
      return static_cast<size_t>(std::count_if(all.journal.begin(), all.journal.end(), of_thread)) == count;
    };
    ASSERT_TRUE(shell().process().wait_until(enough, kPatience))
        << count << " reports of 0x" << std::hex << status;
  };
  await_reports(0x8000040d, served);
  EXPECT_EQ(get_asid(), 0);
  await_reports(0xffffffff, served);
  std::jthread([&] { EXPECT_EQ(get_asid(), 0) << "a new caller"; }).join();
  await_reports(0x8000040d, served + 1);
  EXPECT_EQ(get_asid(), 0);
  EXPECT_PRED2(std::mem_fn(&Usage::is_within), usage(), before);
}

TEST_F(Routing, TwoThreadsCannotShareAnId) {
  shell().set_thread_options({.id = 77});
  std::jthread([&] { EXPECT_THROW(shell().set_thread_options({.id = 77}), apps::Error); }).join();
}

}  // namespace
}  // namespace kandrel::test
