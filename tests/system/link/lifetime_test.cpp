// How the two processes start, and what each learns when the other ends.

#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <future>

#include "tests/modules/buffers.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using Kind = apps::Ending::Kind;

class Lifetime : public SystemTest {
 protected:
  // Calls that have reached the module, and stay there.
  std::vector<std::future<apps::Result>> stuck_calls(const apps::Module& module, int count) {
    std::vector<std::future<apps::Result>> calls;
    for (int made = 0; made < count; ++made) {
      // The task refers to the caller's module, which must outlive the futures. A future from
      // std::async waits when destroyed, so the shell must have ended by then.
      calls.push_back(std::async(std::launch::async, [&] { return module.invoke(kBuffersHang); }));
    }
    // Waits until the calls are inside the module; otherwise a test could end the shell before
    // they arrive.
    EXPECT_TRUE(wait_for_log("buffers: stuck", count));
    return calls;
  }
};

TEST(Launch, SaysWhatIsMissing) {
  const auto launch = [](apps::Program program) { return [=] { apps::Shell shell({}, program); }; };
  const std::string real = apps::Program::built().executable;
  // Each launch is a function that ThrowsMessage calls. The cases are a missing executable, a
  // missing command to run it with, and a command that ends early, whose error output must be in
  // the message.
  EXPECT_THAT(launch(apps::Program::built("/no/such/shell")),
              ThrowsMessage<apps::Error>(HasSubstr("cannot run /no/such/shell: No such file")));
  EXPECT_THAT(launch({real, {"no-such-emulator"}}),
              ThrowsMessage<apps::Error>(HasSubstr("cannot run no-such-emulator: No such file")));
  EXPECT_THAT(launch({real, {"sh", "-c", "echo broken >&2; exit 3"}}),
              ThrowsMessage<apps::Error>(AllOf(HasSubstr("exit code 3"), HasSubstr("broken"))));
}

TEST_F(Lifetime, SettingsReachTheShellAndLogLinesComeBack) {
  settings.device = {.oem_id = 0x1234, .serial_number = 0xfeed0001};
  settings.process.id = 21;
  settings.process_name = "named by the test";
  settings.properties = {{"node", {{"number", 1U}, {"text", "abc"}}}};
  EXPECT_EQ(shell().device_numbers().serial_number, 0xfeed0001);
  EXPECT_EQ(shell().device_numbers().oem_id, 0x1234);
  EXPECT_EQ(shell().address_space_id(), 21U);

  std::promise<void> named;
  shell().on_log([&](const LogLine& line) {
    if (line.text.find("priority ceiling of named by the test is 64") != std::string::npos) named.set_value();
  });
  EXPECT_EQ(named.get_future().wait_for(kPatience), std::future_status::ready);
  // The handler refers to the local promise, so it is removed before that goes out of scope.
  shell().on_log(nullptr);
}

TEST_F(Lifetime, TheTimelineShowsTheLatestEventsOfTheCalls) {
  settings.listener = false;  // its calls would be among the events
  settings.process.debuggable = true;
  settings.timeline_capacity = 10;
  // The entries below carry 5, the low part of this id.
  shell().set_thread_options({.id = 0x04000005});
  EXPECT_EQ(shell().address_space_id(), 7U);
  // The shell dies before it can answer, so the request returns the error of a lost connection.
  EXPECT_EQ(shell().request_crash(), 0x8000040d);
  EXPECT_EQ(ending().kind, Kind::kCrashed);

  std::vector<uint32_t> events;
  for (const timeline_entry& entry : shell().timeline()) {
    EXPECT_EQ(entry.group, 5U);
    events.push_back(entry.event);
  }
  // Ten entries fill the capacity, so the older events have been overwritten.
  EXPECT_THAT(events, ::testing::ElementsAre(14, 15, 16, 27, 28, 29, 35, 13, 14, 15));
}

TEST_F(Lifetime, AProcessThatMayNotBeDebuggedKeepsNoTimeline) {
  settings.timeline_capacity = 10;
  EXPECT_EQ(shell().address_space_id(), 7U);
  EXPECT_TRUE(shell().timeline().empty());
}

TEST_F(Lifetime, OneThreadCanCallTwoShells) {
  settings.process.id = 21;
  for (const int id : {22, 23}) {
    // Each of these shells ends with its pass of the loop, and the first must go on answering
    // under its own id.
    const apps::Shell other({.process = {.id = id}});
    EXPECT_EQ(shell().address_space_id(), 21U);
    EXPECT_EQ(other.address_space_id(), static_cast<uint32_t>(id));
  }
}

TEST_F(Lifetime, TheExitIsAnsweredAndLaterCallsFail) {
  const auto module = open_module("buffers");
  EXPECT_EQ(shell().request_exit(), 0);
  // The module object is still there, but its shell has gone, so the call fails instead of
  // waiting.
  EXPECT_EQ(module.invoke(kBuffersIgnore), 0x8000040d);
  EXPECT_TRUE(ending().clean()) << ending();
}

TEST_F(Lifetime, EveryCallerGetsAnErrorWhenTheShellIsKilled) {
  const auto module = open_module("buffers");
  auto calls = stuck_calls(module, 4);
  // The shell gets no chance to answer, so the four errors come from this side noticing its end.
  shell().process().kill();
  for (auto& call : calls) EXPECT_EQ(call.get(), 0x8000040d);
  EXPECT_EQ(module.invoke(kBuffersIgnore), 0x8000040d);
  EXPECT_EQ(ending().kind, Kind::kKilled);
  EXPECT_EQ(ending().signal, SIGKILL);
}

TEST_F(Lifetime, AHangAtTheExitIsNoCleanEnd) {
  settings.end_grace = 200ms;
  const auto module = open_module("buffers");
  auto calls = stuck_calls(module, 1);
  // The request is answered although a call is stuck; only the end of the process is held up,
  // until the grace of 200 ms is over.
  EXPECT_EQ(shell().request_exit(), 0);
  EXPECT_EQ(ending().kind, Kind::kOverran);
  EXPECT_EQ(calls[0].get(), 0x8000040d);
}

TEST_F(Lifetime, AShellThatAnswersNothingCanStillBeStopped) {
  settings.end_grace = 100ms;
  // A stopped process handles no request, but it can still be killed.
  kill(shell().process().pid(), SIGSTOP);
  EXPECT_EQ(shell().stop().kind, Kind::kOverran);
  EXPECT_FALSE(ending().clean());
}

TEST_F(Lifetime, AWriteThroughNullBringsTheCrashReport) {
  const auto module = open_module("buffers");
  auto others = stuck_calls(module, 2);
  EXPECT_EQ(module.invoke(kBuffersWriteNull), 0x8000040d);
  for (auto& call : others) EXPECT_EQ(call.get(), 0x8000040d);
  EXPECT_EQ(ending().kind, Kind::kCrashed);
  EXPECT_EQ(ending().code, 3) << "a bad data access";
  EXPECT_THAT(shell().crash_report(), AllOf(HasSubstr("fr/"), HasSubstr("End of Crash Report")));
}

TEST_F(Lifetime, SoDoesOneInALibraryThatOnlyTheTeardownUnloads) {
  const auto module = open_module("buffers");
  ASSERT_EQ(module.invoke(kBuffersCrashAtUnload), 0);
  // The module is still open, so its library is unloaded during the teardown, after the exit has
  // been answered. The crash therefore shows in the ending and not in this result.
  EXPECT_EQ(shell().request_exit(), 0);
  EXPECT_EQ(ending().kind, Kind::kCrashed) << ending();
  EXPECT_THAT(shell().crash_report(), HasSubstr("buffers_write_null"));
}

// The exit status of a shell whose application, a child of this process, dies in the middle of `method`.
int status_after_application_died(uint32_t method, LaunchSettings settings) {
  settings.file_root = KANDREL_TEST_LIBRARIES;
  // An orphan goes to the nearest subreaper, so the shell becomes a child of this process when the
  // application dies, and wait() below can collect it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t application = fork();
  if (application == 0) {
    const apps::Shell shell(settings);
    const auto module = shell.open(module_uri("buffers"));
    shell.on_log([](const LogLine& line) {
      // Dies while the call is still in the module. SIGKILL runs no destructors, so the shell gets
      // no orderly stop.
      if (line.text.ends_with("buffers: stuck")) raise(SIGKILL);
    });
    module.invoke(method);
    // Reached only by a method that returns; the application then dies between two calls.
    raise(SIGKILL);
  }
  int status = 0;
  EXPECT_EQ(waitpid(application, &status, 0), application);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The application is already collected, so the next child to end is the shell.
  EXPECT_GT(wait(&status), 0) << "the orphaned shell";
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ApplicationDeath, EndsTheShell) {
  EXPECT_EQ(status_after_application_died(kBuffersIgnore, {}), 0);
  // The stuck call outlasts the grace, and the shell then ends with status 1.
  EXPECT_EQ(status_after_application_died(kBuffersHang, {.end_grace = 200ms}), 1);
}

// In clock ticks.
long processor_time(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::vector<std::string> fields(std::istream_iterator<std::string>(stat), {});
  // User and system time are fields 14 and 15 of the line, 13 and 14 when counted from zero. The
  // split at blanks relies on a process name without any.
  return std::stol(fields.at(13)) + std::stol(fields.at(14));
}

TEST_F(Lifetime, IdleProcessesUseNoProcessorTime) {
  const auto module = open_module("buffers");
  // One call first, so that the work of starting and loading falls before the measurement.
  ASSERT_EQ(module.invoke(kBuffersIgnore), 0);
  const auto both = [&] { return processor_time(getpid()) + processor_time(shell().process().pid()); };
  const long before = both();
  std::this_thread::sleep_for(1s);
  EXPECT_LE(both() - before, 4) << "each of the four figures is rounded";
}

}  // namespace
}  // namespace kandrel::test
