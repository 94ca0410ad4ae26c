// Everything at once, in rounds. After each round the shell and the application must hold no more than they
// did after the first. KANDREL_SOAK_SECONDS and KANDREL_SOAK_SEED choose the length and the random choices.

#include <future>

#include "tests/probes/memory_probe.h"
#include "tests/support/system_test.h"
#include "tests/support/temporary_folder.h"
#include "tests/system/soak/workload.h"

namespace kandrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRound = 2s;
constexpr auto kTimeToFinish = 60s;
constexpr auto kTimeToSettle = 20s;

uint32_t from_environment(const char* name, uint32_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::stoul(text) : otherwise;
}

int64_t entries_of(pid_t process, const char* folder) {
  const std::filesystem::directory_iterator first("/proc/" + std::to_string(process) + "/" + folder);
  return std::distance(first, {});
}

struct Holding {
  const char* what;
  int64_t amount;
  int64_t noise = 0;  // by which it may rise without a leak
};
using Holdings = std::vector<Holding>;

std::ostream& operator<<(std::ostream& stream, const Holdings& all) {
  for (const Holding& each : all) stream << each.what << ' ' << each.amount << "; ";
  return stream;
}

bool within(const Holdings& now, const Holdings& first) {
  return std::ranges::equal(now, first, [](const Holding& later, const Holding& earlier) {
    return later.amount <= earlier.amount + earlier.noise;
  });
}

class Soak : public SystemTest {
 protected:
  Soak() {
    std::filesystem::copy(KANDREL_TEST_LIBRARIES, root_.path());
    settings.file_root = root_.path();
    settings.process.heap_size = 2 << 20;
  }

  // Every round has threads of its own, so dispatcher threads come and go too.
  void run_round(Workload& workload, uint32_t round) {
    const auto end = Clock::now() + kRound;
    std::vector<std::pair<const char*, std::future<uint64_t>>> threads;
    for (const auto& activity : Workload::activities()) {
      for (uint32_t copy = 0; copy < activity.threads; ++copy) {
        const auto repeat = [&, dice = Dice(seed, round, threads.size())]() mutable {
          uint64_t count = 0;
          for (; count == 0 || Clock::now() < end; ++count) (workload.*activity.step)(dice);
          return count;
        };
        threads.emplace_back(activity.name, std::async(std::launch::async, repeat));
      }
    }
    for (auto& [name, thread] : threads) {
      EXPECT_TRUE(thread.wait_until(end + kTimeToFinish) == std::future_status::ready) << name << " hangs";
    }
    if (HasFailure()) shell().process().kill();
    for (auto& [name, thread] : threads) EXPECT_NO_THROW(steps[name] += thread.get()) << name;
  }

  // The worker pool keeps a varying number of idle workers, each with some records and a stack, which may
  // keep a section of the stack pool mapped.
  Holdings holdings(const Workload& workload) {
    MemoryState memory;
    workload.memory_probe().call(kProbeState, out(memory)).check("waiting for the collectors");
    const Usage used = usage();
    const pid_t process = shell().process().pid();
    return {
        {"user heap", used.user_heap, 1024},
        {"rpc heap", used.rpc_heap, 2048},
        {"stack pool", used.stack_pool, 64 << 10},
        {"sections", memory.user_sections + memory.stack_sections, 2},
        {"parked regions", memory.parked_regions},
        {"mappings", memory.mappings, 2},
        {"page pool blocks", memory.pool_blocks},
        {"shared bytes", static_cast<int64_t>(shell().shared_bytes_in_use()), 2 << 20},
        {"mapped fds", static_cast<int64_t>(shell().memory().records())},
        {"threads", used.threads, 6},
        {"host threads", entries_of(process, "task"), 6},
        {"host fds", entries_of(process, "fd")},
        {"application threads", entries_of(getpid(), "task"),
         1},  // the first queue that needs a relay starts it
        {"application fds", entries_of(getpid(), "fd")},
    };
  }

  // The threads of a round end in their own time, and nothing announces the last.
  Holdings settled(const Workload& workload, const Holdings& first) {
    const auto limit = Clock::now() + kTimeToSettle;
    Holdings now = holdings(workload);
    while (!within(now, first) && Clock::now() < limit) now = holdings(workload);
    return now;
  }

  const uint32_t seed = from_environment("KANDREL_SOAK_SEED", 1);
  const std::chrono::seconds length{from_environment("KANDREL_SOAK_SECONDS", 10)};
  std::map<std::string, uint64_t> steps;
  std::atomic<uint64_t> lines_forwarded = 0;

 private:
  TemporaryFolder root_;
};

TEST_F(Soak, NothingHangsBreaksOrGrows) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  const auto count = [this](const LogLine& line) {
    if (line.text.find(Workload::kLogText) != std::string::npos) ++lines_forwarded;
  };
  const bool lossless = seed % 2 == 0;
  using Mode = apps::LogOptions::Mode;
  ASSERT_EQ(shell().forward_log(count, {.mode = lossless ? Mode::kRecords : Mode::kRing}), 0);
  Workload workload(shell());
  usage();

  const auto end = Clock::now() + length;
  run_round(workload, 0);
  ASSERT_FALSE(HasFailure());
  const Holdings first = holdings(workload);
  std::cout << "first: " << first << std::endl;
  Holdings last;
  for (uint32_t round = 1; round == 1 || Clock::now() < end; ++round) {
    run_round(workload, round);
    ASSERT_FALSE(HasFailure()) << "in round " << round;
    last = settled(workload, first);
    ASSERT_TRUE(within(last, first)) << "after round " << round << ": " << last;
  }
  std::cout << "last:  " << last << "\nsteps: " << testing::PrintToString(steps) << std::endl;

  EXPECT_EQ(shell().stop_forwarding_log(), 0);
  EXPECT_GE(lines_forwarded, lossless ? workload.lines_logged() : 1);
  EXPECT_LE(lines_forwarded, workload.lines_logged());
}

}  // namespace
}  // namespace kandrel::test
