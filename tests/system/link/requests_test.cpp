// What the shell makes of requests and launch settings that it cannot read.

#include <atomic>
#include <thread>

#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using Bytes = std::vector<uint8_t>;

struct Malformed {
  std::string what;
  Bytes bytes;
};

// Every shorter start of a whole request of each kind, the empty message among them.
std::vector<Malformed> cut_short() {
  const link::Request whole[] = {link::DropMappings{3, 0x4000'1000, 0x1000},
                                 DriverFault{.device = "/dev/x", .method = 5}, link::ClearFaults{},
                                 link::RefuseThread{2}, link::AnnounceDebugger{}};
  std::vector<Malformed> cuts;
  for (const link::Request& request : whole) {
    const Bytes bytes = link::encode(request);
    for (size_t length = 0; length < bytes.size(); ++length) {
      cuts.push_back({"kind " + std::to_string(request.index()) + " cut to " + std::to_string(length),
                      {bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length)}});
    }
  }
  return cuts;
}

class Requests : public SystemTest {};

TEST_F(Requests, RefusesEachThatItCannotReadAndGoesOnServing) {
  std::vector<Malformed> cases = {
      {"an unknown kind", {5}},
      {"another unknown kind", {9}},
      {"the highest kind", {0xff}},
      {"a byte past the end", {3, 0, 0, 0, 0, 0}},
      {"a refusal of a thread after too many", {3, 0xff, 0xff, 0xff, 0x7f}},
      {"a refusal of a thread after fewer than none", {3, 0xff, 0xff, 0xff, 0xff}},
      {"a drop from fd -2",
       {0, 0xfe, 0xff, 0xff, 0xff, 0, 0x10, 0, 0x40, 0, 0, 0, 1, 0, 0x10, 0, 0, 0, 0, 0, 0}},
      {"a device name longer than the message", {1, 0xff, 0xff, 0xff, 0xff, 'a'}},
  };
  for (Malformed& cut : cut_short()) cases.push_back(std::move(cut));

  shell().address_space_id();
  std::atomic<bool> done = false;
  std::atomic<int> calls = 0;
  std::thread caller([&] {
    try {
      while (!done) {
        EXPECT_EQ(shell().address_space_id(), 7U);
        ++calls;
        calls.notify_all();
      }
    } catch (const apps::Error& error) {
      ADD_FAILURE() << "a call on another thread failed: " << error.what();
      calls = -1;
      calls.notify_all();
    }
  });
  for (size_t index = 0; index < cases.size(); ++index) {
    if (index == cases.size() / 2) calls.wait(0);  // so that a call succeeds between the refusals
    EXPECT_EQ(static_cast<uint32_t>(shell().process().request_raw(cases[index].bytes)), 0x8000040eU)
        << cases[index].what;
  }
  done = true;
  caller.join();
  EXPECT_GT(calls, 0);

  EXPECT_TRUE(wait_for_log("refused a request of the application (0x8000040e): ", std::ssize(cases)));
  for (const char* line : {"(0x8000040e): a message of the link is cut short",
                           "(0x8000040e): a message of the link is of an unknown kind",
                           "(0x8000040e): a message of the link runs on past its end",
                           "(0x8000040e): a refusal of a thread cannot let 2147483647 creations pass",
                           "(0x8000040e): a refusal of a thread cannot let -1 creations pass",
                           "(0x8000040e): a drop names fd -2, which is neither an fd nor -1"}) {
    EXPECT_TRUE(logged(line)) << line;
  }
  EXPECT_EQ(shell().process().request(link::RefuseThread{2147483646}), 0)
      << "the most that a refusal can skip";
  EXPECT_EQ(shell().process().request(link::ClearFaults{}), 0) << "the answers are still in step";
}

TEST_F(Requests, RefusesADriverFaultBeyondTheMostThatMayWaitOrForNoDevice) {
  const auto fault = [](uint32_t method, std::string device = "/dev/kandrel-pyt") {
    return DriverFault{.device = std::move(device), .method = method};
  };
  // No driver has these methods, so that none of them strikes.
  for (uint32_t method = 0x7000; method < 0x7000 + 256; ++method) {
    ASSERT_EQ(shell().process().request(fault(method)), 0) << method;
  }
  EXPECT_EQ(static_cast<uint32_t>(shell().process().request(fault(0x7100))), 0x8000040eU);
  EXPECT_TRUE(
      wait_for_log("refused a request of the application (0x8000040e): 256 driver faults wait already"));
  EXPECT_EQ(shell().address_space_id(), 7U);
  EXPECT_EQ(shell().process().request(link::ClearFaults{}), 0);

  const struct {
    size_t length;
    uint32_t answer;
  } names[] = {{22, 0}, {23, 0x8000040e}, {131'000, 0x8000040e}};
  for (const auto& name : names) {
    EXPECT_EQ(static_cast<uint32_t>(shell().process().request(fault(0x7000, std::string(name.length, 'd')))),
              name.answer)
        << name.length;
  }
  EXPECT_TRUE(wait_for_log("a driver fault names a device of 23 bytes, longer than any device's name (22)"));
  EXPECT_TRUE(wait_for_log("a driver fault names a device of 131000 bytes"));
  EXPECT_EQ(shell().address_space_id(), 7U);
}

TEST(Launch, SaysWhichSettingsItCannotRead) {
  const Bytes whole = link::encode(LaunchSettings{});
  Bytes truth = whole;
  truth[truth.size() - 5] = 2;  // the journal's flag, ahead of the count of faults
  Bytes longer = whole;
  longer.push_back(0);
  const struct {
    const char* what;
    Bytes settings;
    const char* why;
  } cases[] = {
      {"cut short", {whole.begin(), whole.end() - 1}, "a message of the link is cut short"},
      {"a flag of 2", truth, "a message of the link holds a truth value that is neither 0 nor 1"},
      {"a byte past the end", longer, "a message of the link runs on past its end"},
      {"a fault grace below 0",
       link::encode(LaunchSettings{.process = {.fault_grace = std::chrono::milliseconds(-1)}}),
       "process.fault_grace of -1 ms lies outside 0 to 2147483647000 ms"},
      {"an end grace too long to sleep",
       link::encode(LaunchSettings{.end_grace = std::chrono::milliseconds(INT64_MAX)}),
       "end_grace of 9223372036854775807 ms lies outside 100 to 2147483647000 ms"},
      {"no end grace", link::encode(LaunchSettings{.end_grace = std::chrono::milliseconds(0)}),
       "end_grace of 0 ms lies outside 100 to 2147483647000 ms"},
      {"groups without a table", link::encode(LaunchSettings{.thread_groups = 4}),
       "thread_groups of 4 is none of 1, 8 and 12"},
      {"too few threads", link::encode(LaunchSettings{.max_threads = 8}),
       "max_threads of 8 lies outside 16 to 4294967295"},
      {"a heap too small", link::encode(LaunchSettings{.process = {.heap_size = 4097}}),
       "process.heap_size of 4097 lies outside 1048608 to 1073741824"},
      {"a fault for a name longer than any device's",
       link::encode(LaunchSettings{.faults = {{.device = std::string(23, 'd')}}}),
       "a driver fault names a device of 23 bytes, longer than any device's name (22)"},
      {"more faults than may wait", link::encode(LaunchSettings{.faults = std::vector<DriverFault>(257)}),
       "they hold 257 driver faults, and at most 256 can wait"},
  };
  for (const auto& c : cases) {
    const auto start = [&] {
      const apps::Process process(apps::Program::built(),
                                  std::make_shared<apps::Connection>(c.settings, 1 << 20, 1));
    };
    EXPECT_THAT(start,
                ThrowsMessage<apps::Error>(HasSubstr(
                    std::string("cannot take over the link: the launch settings cannot be read: ") + c.why)))
        << c.what;
  }
}

// The error with which the application library refuses `settings`; one with result 0 if a shell starts.
apps::Error refusal_of(const LaunchSettings& settings) {
  try {
    const apps::Shell shell(settings);
  } catch (const apps::Error& error) {
    return error;
  }
  return {0, "the shell has started"};
}

TEST(Launch, RefusesSettingsThatTheShellCannotStartWith) {
  using std::chrono::milliseconds;
  const struct {
    LaunchSettings settings;
    const char* why;
  } cases[] = {
      {{.thread_groups = 0}, "thread_groups of 0 is none of 1, 8 and 12"},
      {{.thread_groups = 2}, "thread_groups of 2 is none of 1, 8 and 12"},
      {{.thread_groups = 4}, "thread_groups of 4 is none of 1, 8 and 12"},
      {{.thread_groups = 7}, "thread_groups of 7 is none of 1, 8 and 12"},
      {{.thread_groups = 9}, "thread_groups of 9 is none of 1, 8 and 12"},
      {{.thread_groups = 11}, "thread_groups of 11 is none of 1, 8 and 12"},
      {{.thread_groups = 13}, "thread_groups of 13 is none of 1, 8 and 12"},
      {{.thread_groups = 1U << 31}, "thread_groups of 2147483648 is none of 1, 8 and 12"},
      {{.thread_groups = UINT32_MAX}, "thread_groups of 4294967295 is none of 1, 8 and 12"},
      {{.max_threads = 0}, "max_threads of 0 lies outside 16 to 4294967295"},
      {{.max_threads = 4}, "max_threads of 4 lies outside 16 to 4294967295"},
      {{.max_threads = 8}, "max_threads of 8 lies outside 16 to 4294967295"},
      {{.max_threads = 15}, "max_threads of 15 lies outside 16 to 4294967295"},
      {{.process = {.heap_size = 0}}, "process.heap_size of 0 lies outside 1048608 to 1073741824"},
      {{.process = {.heap_size = 4097}}, "process.heap_size of 4097 lies outside 1048608 to 1073741824"},
      {{.process = {.heap_size = 1048607}},
       "process.heap_size of 1048607 lies outside 1048608 to 1073741824"},
      {{.process = {.heap_size = 1073741825}},
       "process.heap_size of 1073741825 lies outside 1048608 to 1073741824"},
      {{.process = {.heap_size = UINT32_MAX}},
       "process.heap_size of 4294967295 lies outside 1048608 to 1073741824"},
      {{.process = {.fault_grace = milliseconds(-1)}},
       "process.fault_grace of -1 ms lies outside 0 to 2147483647000 ms"},
      {{.end_grace = milliseconds(0)}, "end_grace of 0 ms lies outside 100 to 2147483647000 ms"},
      {{.end_grace = milliseconds(99)}, "end_grace of 99 ms lies outside 100 to 2147483647000 ms"},
      {{.end_grace = milliseconds(2147483647001)},
       "end_grace of 2147483647001 ms lies outside 100 to 2147483647000 ms"},
  };
  for (const auto& c : cases) {
    const apps::Error error = refusal_of(c.settings);
    EXPECT_EQ(static_cast<uint32_t>(error.result().code()), 0x8000040eU) << c.why;
    EXPECT_EQ(error.what(), std::string("the shell cannot start with these launch settings: ") + c.why);
  }
  for (const uint32_t size : {4095U, (1U << 30) + 1}) {
    const apps::Error error = refusal_of({.physical_memory_size = size});
    EXPECT_EQ(static_cast<uint32_t>(error.result().code()), 0x8000044dU) << size;
    EXPECT_STREQ(error.what(), "the size of physical memory must lie between 4 KB and 1 GB");
  }
}

TEST(Launch, StartsAndServesACallAtEveryEdgeOfTheRanges) {
  using std::chrono::milliseconds;
  const struct {
    const char* what;
    LaunchSettings settings;
  } cases[] = {
      {"8 groups", {.thread_groups = 8}},
      {"8 privileged groups", {.attributes = 1 << 6, .thread_groups = 8}},
      {"12 groups", {.thread_groups = 12}},
      {"12 system-unsigned groups", {.attributes = 1 << 17, .thread_groups = 12}},
      {"the fewest threads", {.max_threads = 16}},
      {"one thread more", {.max_threads = 17}},
      {"more threads than the RTOS has", {.max_threads = 1025}},
      {"the most threads", {.max_threads = UINT32_MAX}},
      {"the smallest heap", {.process = {.heap_size = 1048608}}},
      {"a byte more", {.process = {.heap_size = 1048609}}},
      {"the largest heap", {.process = {.heap_size = 1 << 30}}},
      {"no fault grace", {.process = {.fault_grace = milliseconds(0)}}},
      {"the shortest end grace", {.end_grace = milliseconds(100)}},
      {"the longest graces",
       {.process = {.fault_grace = milliseconds(2147483647000)}, .end_grace = milliseconds(2147483647000)}},
  };
  for (auto c : cases) {
    c.settings.file_root = KANDREL_TEST_LIBRARIES;
    apps::Shell shell(c.settings);
    EXPECT_EQ(shell.address_space_id(), 7U) << c.what;
    const apps::Ending end = shell.stop();
    // A busy machine may take longer than the shortest grace to stop a shell.
    if (c.settings.end_grace > milliseconds(100)) {
      EXPECT_TRUE(end.clean()) << c.what << ": " << end;
    }
  }
}

}  // namespace
}  // namespace kandrel::test
