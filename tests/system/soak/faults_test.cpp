// One ordinary run (start, open, call, reverse call, close, exit), in which one thing goes wrong each time.
// It may complete, give an error or crash with a report. It may not hang, answer wrongly or leave a process
// behind.

#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <future>
#include <random>
#include <set>

#include "tests/modules/reverse.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = apps::Ending::Kind;

constexpr auto kPatience = 30s;
constexpr uint32_t kShards = 32;
constexpr uint32_t kKills = 8;

// One call of a driver or of a service.
struct Step {
  auto operator<=>(const Step&) const = default;

  std::string callee;
  uint32_t method = 0;
  uint32_t earlier = 0;  // calls of the same method
};

std::ostream& operator<<(std::ostream& stream, const Step& step) {
  return stream << step.callee << ", method " << step.method << ", call " << step.earlier + 1;
}

class Steps {
 public:
  Step add(const std::string& callee, uint32_t method) {
    return all_.emplace_back(Step{callee, method, counts_[{callee, method}]++});
  }

  // The order of the calls varies from run to run, so a step's shard does not depend on it.
  std::vector<Step> of_shard(uint32_t shard) const {
    std::vector<Step> chosen;
    std::ranges::copy_if(all_, std::back_inserter(chosen), [=](const Step& step) {
      return (step.callee.size() + step.method + step.earlier) % kShards == shard;
    });
    return chosen;
  }

 private:
  std::map<std::pair<std::string, uint32_t>, uint32_t> counts_;
  std::vector<Step> all_;
};

// These carry the answers and the wake-ups, and the shell cannot recover from losing one.
bool is_vital(const JournalEntry& call) {
  return call.device == "/dev/kandrel-pyt" &&
         ((call.method >= 0x102 && call.method <= 0x105) || call.method == 0x10a);
}

// Answers the first error, or nothing when there was none. `moment` runs before each call.
std::string use(const apps::Shell& shell, const std::function<void()>& moment) try {
  shell.offer("twice", {{0, [](uint32_t word, uint32_t& answer) { answer = 2 * word; }}});
  moment();
  apps::Module module = shell.open(module_uri("reverse"));
  moment();
  module.call(kReverseGrowHeap, 3U << 20).check("the call");
  uint32_t handle = 0;
  uint32_t answer = 0;
  moment();
  module.call(kReverseOpen, "twice", out(handle)).check("opening the service");
  moment();
  module.invoke(kReverseForward, {in(std::array{handle, 0U}), in(21U), out(answer)})
      .check("the reverse call");
  EXPECT_EQ(answer, 42U);
  moment();
  module.call(kReverseClose, handle).check("closing the service");
  moment();
  module.close().check("the close");
  return {};
} catch (const apps::Error& error) {
  return error.what();
}

LaunchSettings ordinary_settings() {
  return {.process = {.heap_size = 2 << 20}, .file_root = KANDREL_TEST_LIBRARIES};
}

struct Outcome {
  bool flawless() const { return error.empty() && ending.clean(); }

  std::string error;
  apps::Ending ending;
  Steps driver_calls;  // if the settings ask for the journal
  Steps service_calls;
  uint32_t moments = 0;
};

// A moment of a run is the start of one of the application's calls, of the stop, or of one of the shell's
// reverse calls: a point that every run passes, however fast. The process that is to die at a moment is dead
// before the run goes on.
struct Trouble {
  std::optional<Step> refused_service_call;
  std::optional<uint32_t> shell_killed_at;  // a moment, counted from 0
  std::optional<uint32_t> application_killed_at;
};

void expect_sound_end(const apps::Shell& shell, const apps::Ending& ending, const Trouble& trouble) {
  const std::string console = shell.console();
  EXPECT_THAT(console, testing::Not(testing::ContainsRegex("Sanitizer|runtime error:")));
  EXPECT_NE(ending.kind, Kind::kOverran) << console;
  EXPECT_TRUE(ending.kind != Kind::kKilled || trouble.shell_killed_at) << ending << '\n' << console;
  EXPECT_TRUE(ending.kind != Kind::kCrashed || !shell.crash_report().empty()) << ending << '\n' << console;
}

Outcome run(const LaunchSettings& settings, const Trouble& trouble = {}) {
  Outcome outcome;
  {
    apps::Shell shell(settings);
    std::atomic<uint32_t> moments = 0;
    const auto moment = [&] {
      const uint32_t now = moments++;
      if (now == trouble.application_killed_at) raise(SIGKILL);
      if (now != trouble.shell_killed_at) return;
      shell.process().kill();
      shell.wait();
    };
    shell.services().intercept([&](const std::string& module, const apps::ReverseCall& call) {
      moment();
      const bool refused = outcome.service_calls.add(module, call.method()) == trouble.refused_service_call;
      return refused ? std::optional<apps::Result>(OBU_EREFUSED) : std::nullopt;
    });
    auto whole = std::async(std::launch::async, [&] {
      outcome.error = use(shell, moment);
      moment();
      outcome.ending = shell.stop();
    });
    if (whole.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the run hangs";
      shell.process().kill();
    }
    whole.get();
    outcome.moments = moments;
    expect_sound_end(shell, outcome.ending, trouble);
    shell.process().read([&](const apps::Transcript& all) {
      for (const JournalEntry& call : all.journal) {
        if (!is_vital(call)) outcome.driver_calls.add(call.device, call.method);
      }
    });
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a process is left";
  return outcome;
}

// Also shows in the output what each fault has led to.
void report(const Step& step, const Outcome& outcome) {
  std::cout << step << ": " << (outcome.error.empty() ? "no error" : outcome.error) << "; " << outcome.ending
            << std::endl;
}

using Faults = testing::TestWithParam<uint32_t>;
INSTANTIATE_TEST_SUITE_P(Shard, Faults, testing::Range(0U, kShards));

TEST_P(Faults, EachDriverCallAndServiceCallFailsInTurn) {
  LaunchSettings watched = ordinary_settings();
  watched.journal = true;
  const Outcome undisturbed = run(watched);
  ASSERT_TRUE(undisturbed.flawless()) << undisturbed.error << "; " << undisturbed.ending;
  ASSERT_FALSE(undisturbed.driver_calls.of_shard(GetParam()).empty());

  for (const Step& step : undisturbed.driver_calls.of_shard(GetParam())) {
    SCOPED_TRACE(step);
    LaunchSettings settings = ordinary_settings();
    settings.faults = {{.device = step.callee, .method = step.method, .times = 1, .after = step.earlier}};
    report(step, run(settings));
  }
  for (const Step& step : undisturbed.service_calls.of_shard(GetParam())) {
    SCOPED_TRACE(step);
    report(step, run(ordinary_settings(), {.refused_service_call = step}));
  }
}

// One in each equal part of the moments of an ordinary run.
std::vector<uint32_t> random_moments() {
  const Outcome undisturbed = run(ordinary_settings());
  EXPECT_TRUE(undisturbed.flawless()) << undisturbed.error << "; " << undisturbed.ending;
  std::minstd_rand random;
  std::vector<uint32_t> moments;
  for (uint32_t index = 0; index < kKills; ++index) {
    const uint32_t begin = undisturbed.moments * index / kKills;
    const uint32_t end = undisturbed.moments * (index + 1) / kKills;
    moments.push_back(begin + random() % std::max(end - begin, 1U));
  }
  return moments;
}

TEST(Kills, TheApplicationLearnsOfTheShellsDeathAtAnyMoment) {
  uint32_t errors = 0;
  for (const uint32_t moment : random_moments()) {
    const Outcome outcome = run(ordinary_settings(), {.shell_killed_at = moment});
    EXPECT_TRUE(outcome.flawless() || outcome.ending.signal == SIGKILL)
        << outcome.error << "; " << outcome.ending;
    errors += outcome.error.empty() ? 0 : 1;
  }
  EXPECT_GT(errors, 0U);
}

TEST(Kills, TheShellExitsAfterTheApplicationsDeathAtAnyMoment) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const uint32_t moment : random_moments()) {
    const pid_t application = fork();
    ASSERT_GE(application, 0);
    if (application == 0) {
      run(ordinary_settings(), {.application_killed_at = moment});
      _exit(0);
    }
    ASSERT_EQ(waitpid(application, nullptr, 0), application);
    const auto death = Clock::now();
    for (int status = 0; wait(&status) > 0;) {
      EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    }
    EXPECT_LT(Clock::now() - death, LaunchSettings{}.end_grace) << "the shell had to be ended by force";
  }
}

}  // namespace
}  // namespace kandrel::test
