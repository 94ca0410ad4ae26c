// One shell process: its start, what it reports, and its end.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <thread>

#include "host/apps/connection.h"
#include "host/link/messages.h"
#include "host/link/socket.h"

namespace kandrel::apps {

// What to run.
struct Program {
  // The shell of this build, or another executable that is run in the same way.
  static Program built();
  static Program built(std::string executable);

  std::string executable;
  std::vector<std::string> emulator;  // the command in front of it; empty where the kernel runs it itself
};

// How a shell process has ended.
struct Ending {
  enum class Kind {
    kExited,
    kCrashed,         // one of its threads has faulted or raised an exception
    kFatalException,  // the same in a critical process
    kOverran,         // it outlasted its grace period, and was ended from outside
    kKilled,          // by a signal
    kFailedStart,     // it exited before it served a call
  };

  bool clean() const { return kind == Kind::kExited && code == 0; }
  std::string text() const;

  Kind kind = Kind::kExited;
  int code = 0;        // its exit code
  int signal = 0;      // or the signal that ended it
  std::string reason;  // of a failed start, as the shell gave it
};

std::ostream& operator<<(std::ostream& stream, const Ending& ending);

// All that a shell process has reported.
struct Transcript {
  static constexpr size_t kLogLines = 20'000;
  static constexpr size_t kConsoleBytes = 1 << 20;

  std::string console;      // the latest kConsoleBytes, at least
  std::deque<LogLine> log;  // the latest kLogLines
  std::string crash_report;
  std::string crash_info;
  std::string state_log;
  std::vector<JournalEntry> journal;  // when the launch settings ask for it
  std::optional<Ending> ending;
};

// Any thread may call any method. A thread of its own sleeps until the process reports something or ends, and
// another, once there is a log handler, runs that.
class Process {
 public:
  using LogHandler = std::function<void(const LogLine&)>;
  using Condition = std::function<bool(const Transcript&)>;
  using JournalMatch = std::function<bool(const JournalEntry&)>;

  // Returns once the start code runs. Throws an Error that says why when it does not.
  Process(const Program& program, std::shared_ptr<const Connection> connection);

  // Kills the process if it still runs.
  ~Process();

  int pid() const { return pid_; }

  // Answers what `reader` makes of the transcript, which by then holds everything that the process sent
  // before this call. The reader must not use the shell.
  template <typename Reader>
  auto read(Reader reader) {
    const std::lock_guard guard(mutex_);
    collect();
    return reader(std::as_const(transcript_));
  }

  // Waits until `condition` holds. False if the process has ended or the time is up without that.
  bool wait_until(const Condition& condition, std::optional<std::chrono::milliseconds> limit = {});

  // The journal's entries that `match` picks, once there are `count` of them, or fewer when the process ends
  // or `limit` passes first. A driver call is entered when it returns, so the entry of the call that brings
  // an answer may come after that answer. The journal runs when the launch settings ask for it.
  std::vector<JournalEntry> driver_calls(const JournalMatch& match, size_t count,
                                         std::optional<std::chrono::milliseconds> limit = {});
  // Those of one method of one device.
  std::vector<JournalEntry> driver_calls(std::string_view device, uint32_t method, size_t count = 1,
                                         std::optional<std::chrono::milliseconds> limit = {});

  Ending wait();

  // `handler` gets the lines that have been kept and then each new one, in order and one at a time, on a
  // thread of its own that holds no lock of the process. It may use the process, and call this again. Once
  // this returns, the handler that it replaces runs no more, unless that handler is the caller.
  void on_log(LogHandler handler);

  // Returns once the handler has had every line that came before, and gives it no more. The destructor calls
  // this; so does that of the Shell, while all that the handler may use still exists. Not for the handler.
  void end_log_delivery();

  // Returns once the process has carried the request out, with its answer, or has ended, with 0.
  int32_t request(const link::Request& request);
  // The same for bytes that need not encode a request, as a hostile application would send them.
  int32_t request_raw(std::span<const uint8_t> message);

  // To the process it is as if the application had died.
  void hang_up() const { socket_.hang_up(); }

  void kill();

  // Kills the process, as one that has overrun, unless it ends in time.
  void end_within(std::chrono::milliseconds limit);

 private:
  void spawn(const Program& program);
  void supervise();
  void collect();
  void collect_console();
  void take(link::Event event);
  void reap();
  void deliver_log();

  std::shared_ptr<const Connection> connection_;
  link::Socket socket_;
  link::Descriptor console_;
  int pid_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  Transcript transcript_;

  // The handler runs without the mutex: its thread takes the line off the queue first, and notes the
  // generation of the handler that it runs, which `on_log` waits to see change.
  std::shared_ptr<const LogHandler> log_handler_;
  uint64_t log_generation_ = 1;
  uint64_t running_generation_ = 0;  // 0 while no handler runs
  std::deque<LogLine> undelivered_;
  bool log_delivery_ended_ = false;
  std::condition_variable log_changed_;
  std::thread log_deliverer_;

  uint64_t requested_ = 1;  // the start counts as the first
  uint64_t done_ = 0;
  std::map<uint64_t, int32_t> answers_;  // by the number of the request, until its caller has taken it
  bool socket_closed_ = false;
  bool console_closed_ = false;

  std::thread supervisor_;
};

}  // namespace kandrel::apps
