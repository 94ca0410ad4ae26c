#include "host/apps/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <kandrel/log.h>

namespace kandrel::apps {
namespace {

using link::checked;
using link::Descriptor;

// Runs `command` with `console` as its output, and the numbers of the `inherited` descriptors as its last
// words.
int run(std::vector<std::string> command, int console, std::initializer_list<int> inherited) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : inherited) {
    posix_spawn_file_actions_adddup2(&actions, fd, fd);
    command.push_back(std::to_string(fd));
  }
  posix_spawn_file_actions_adddup2(&actions, console, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, console, STDERR_FILENO);

  // A blocked fault signal would kill the process instead of reaching its exception handler.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> words(command.size() + 1);
  std::transform(command.begin(), command.end(), words.begin(),
                 [](std::string& word) { return word.data(); });
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, words[0], &actions, &attributes, words.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw Error(OBU_ESTART, "cannot run " + command[0] + ": " + std::strerror(error));
  return pid;
}

Ending ending_of(int status, link::Fate fate) {
  Ending ending;
  if (WIFSIGNALED(status)) {
    ending = {.kind = Ending::Kind::kKilled, .signal = WTERMSIG(status)};
  } else {
    ending.code = WEXITSTATUS(status);
  }
  if (fate == link::Fate::kCrashed) ending.kind = Ending::Kind::kCrashed;
  if (fate == link::Fate::kFatalException) ending.kind = Ending::Kind::kFatalException;
  if (fate == link::Fate::kOverran) ending.kind = Ending::Kind::kOverran;
  return ending;
}

// The shell explains a failed start on its console, and sometimes only in its log.
std::string reason_for_failed_start(const Transcript& transcript) {
  std::string reason = transcript.console;
  if (reason.find_first_not_of(" \n") == std::string::npos) {
    reason.clear();
    for (const LogLine& line : transcript.log) {
      if (line.level >= ZEB_LOG_ERROR && line.level <= ZEB_LOG_FATAL) reason += line.text + "\n";
    }
  }
  reason.erase(reason.find_last_not_of(" \n") + 1);
  return reason;
}

std::string& text_of(Transcript& transcript, ProcessReport kind) {
  if (kind == ProcessReport::kCrashSignature) return transcript.crash_report;
  return kind == ProcessReport::kCrashInfo ? transcript.crash_info : transcript.state_log;
}

}  // namespace

std::string Ending::text() const {
  static constexpr const char* kVerbs[] = {
      "exited",     "crashed",        "raised a fatal exception", "outlasted its grace period",
      "was killed", "failed to start"};
  return kVerbs[static_cast<size_t>(kind)] +
         (signal != 0 ? " (signal " + std::to_string(signal) : " (exit code " + std::to_string(code)) + ")" +
         (reason.empty() ? "" : ": " + reason);
}

std::ostream& operator<<(std::ostream& stream, const Ending& ending) { return stream << ending.text(); }

Process::Process(const Program& program, std::shared_ptr<const Connection> connection)
    : connection_(std::move(connection)) {
  spawn(program);
  supervisor_ = std::thread(&Process::supervise, this);
  if (wait_until([this](const Transcript&) { return done_ > 0; })) return;
  supervisor_.join();
  throw Error(OBU_ESTART,
              program.executable + " did not start: it " + wait().text() + "\n" + transcript_.console);
}

Process::~Process() {
  kill();
  supervisor_.join();
  end_log_delivery();
}

void Process::spawn(const Program& program) {
  if (access(program.executable.c_str(), X_OK) != 0) {
    throw Error(OBU_ESTART, "cannot run " + program.executable + ": " + std::strerror(errno));
  }
  int pipe_ends[2];
  checked(pipe2(pipe_ends, O_CLOEXEC), "cannot create the console's pipe");
  console_ = Descriptor(pipe_ends[0]);
  const Descriptor its_console(pipe_ends[1]);
  checked(fcntl(console_.number(), F_SETFL, O_NONBLOCK), "cannot set up the console's pipe");
  link::Socket its_socket;
  std::tie(socket_, its_socket) = link::Socket::make_pair();

  std::vector<std::string> command = program.emulator;
  command.push_back(program.executable);
  pid_ = run(std::move(command), its_console.number(),
             {its_socket.fd(), connection_->control().fd(), connection_->pool().memory().fd()});
}

// Only the process holds the other end of the socket, so that closes when the process ends.
void Process::supervise() {
  std::unique_lock lock(mutex_);
  while (!socket_closed_) {
    pollfd sources[] = {{socket_.fd(), POLLIN}, {console_closed_ ? -1 : console_.number(), POLLIN}};
    lock.unlock();
    poll(sources, std::size(sources), -1);
    lock.lock();
    collect();
  }
  reap();
}

// A process that never stops talking must not keep the mutex from others, so one round takes only so much:
// more than the socket can have held when the round began.
void Process::collect() {
  constexpr int kRound = 4096;
  for (int taken = 0; taken < kRound && !socket_closed_; ++taken) {
    const auto message = socket_.receive(link::Socket::Wait::kNo);
    if (!message) break;
    socket_closed_ = message->empty();
    if (!socket_closed_) take(link::decode<link::Event>(*message));
  }
  collect_console();
  changed_.notify_all();
}

void Process::collect_console() {
  std::string& console = transcript_.console;
  char piece[4096];
  for (size_t taken = 0; taken < Transcript::kConsoleBytes && !console_closed_; taken += sizeof piece) {
    const ssize_t size = TEMP_FAILURE_RETRY(::read(console_.number(), piece, sizeof piece));
    if (size < 0) break;
    console_closed_ = size == 0;
    console.append(piece, size);
  }
  if (console.size() > 2 * Transcript::kConsoleBytes)
    console.erase(0, console.size() - Transcript::kConsoleBytes);
}

void Process::take(link::Event event) {
  const auto keep_line = [this](LogLine& line) {
    if (log_handler_ && !log_delivery_ended_) {
      undelivered_.push_back(line);
      log_changed_.notify_all();
    }
    if (transcript_.log.size() == Transcript::kLogLines) transcript_.log.pop_front();
    transcript_.log.push_back(std::move(line));
  };
  std::visit(link::Match{
                 [this](link::Done done) {
                   if (++done_ > 1) answers_[done_] = done.result;  // the start is nobody's request
                 },
                 keep_line,
                 [this](link::Report& report) { text_of(transcript_, report.kind) = std::move(report.text); },
                 [this](JournalEntry& entry) { transcript_.journal.push_back(std::move(entry)); }},
             event);
}

// Under the mutex, so that `kill` never uses an id that has been given back.
void Process::reap() {
  int status = 0;
  TEMP_FAILURE_RETRY(waitpid(pid_, &status, 0));
  collect_console();
  const link::Switchboard& board = connection_->control().switchboard();
  Ending ending = ending_of(status, board.fate);
  // Before the start code has run, the constructor reports the end itself.
  if (ending.kind == Ending::Kind::kExited && done_ > 0 && board.serving == 0) {
    ending.kind = Ending::Kind::kFailedStart;
    ending.reason = reason_for_failed_start(transcript_);
  }
  transcript_.ending = std::move(ending);
  connection_->shell_ended();
  changed_.notify_all();
}

bool Process::wait_until(const Condition& condition, std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  collect();
  bool holds = false;
  const auto settled = [&] { return (holds = condition(transcript_)) || transcript_.ending.has_value(); };
  if (limit) {
    changed_.wait_for(lock, *limit, settled);
  } else {
    changed_.wait(lock, settled);
  }
  return holds;
}

std::vector<JournalEntry> Process::driver_calls(const JournalMatch& match, size_t count,
                                                std::optional<std::chrono::milliseconds> limit) {
  std::vector<JournalEntry> found;
  size_t seen = 0;
  wait_until(
      [&](const Transcript& all) {
        for (; seen < all.journal.size(); ++seen) {
          if (match(all.journal[seen])) found.push_back(all.journal[seen]);
        }
        return found.size() >= count;
      },
      limit);
  return found;
}

std::vector<JournalEntry> Process::driver_calls(std::string_view device, uint32_t method, size_t count,
                                                std::optional<std::chrono::milliseconds> limit) {
  return driver_calls(
      [=](const JournalEntry& entry) { return entry.device == device && entry.method == method; }, count,
      limit);
}

Ending Process::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return transcript_.ending.has_value(); });
  return transcript_.ending.value_or(Ending{});
}

void Process::on_log(LogHandler handler) {
  std::unique_lock lock(mutex_);
  collect();
  const uint64_t replaced = log_generation_++;
  log_handler_ = handler ? std::make_shared<const LogHandler>(std::move(handler)) : nullptr;
  undelivered_.clear();
  if (log_handler_ && !log_delivery_ended_) {
    undelivered_.assign(transcript_.log.begin(), transcript_.log.end());
    if (!log_deliverer_.joinable()) log_deliverer_ = std::thread(&Process::deliver_log, this);
    log_changed_.notify_all();
  }
  if (std::this_thread::get_id() == log_deliverer_.get_id()) return;
  log_changed_.wait(lock, [&] { return running_generation_ != replaced; });
}

void Process::end_log_delivery() {
  {
    const std::lock_guard guard(mutex_);
    log_delivery_ended_ = true;
    log_changed_.notify_all();
  }
  if (log_deliverer_.joinable()) log_deliverer_.join();
}

// Runs the handler on each queued line, until the queue is empty and delivery has ended.
void Process::deliver_log() {
  std::unique_lock lock(mutex_);
  for (;;) {
    log_changed_.wait(lock, [this] { return !undelivered_.empty() || log_delivery_ended_; });
    if (undelivered_.empty()) return;
    LogLine line = std::move(undelivered_.front());
    undelivered_.pop_front();
    std::shared_ptr<const LogHandler> handler = log_handler_;
    running_generation_ = log_generation_;
    lock.unlock();
    (*handler)(line);
    handler.reset();  // so that what it owns goes without the mutex
    lock.lock();
    running_generation_ = 0;
    log_changed_.notify_all();
  }
}

int32_t Process::request(const link::Request& request) { return request_raw(link::encode(request)); }

int32_t Process::request_raw(std::span<const uint8_t> message) {
  std::unique_lock lock(mutex_);
  if (!socket_.send(message)) return 0;
  const uint64_t number = ++requested_;
  changed_.wait(lock, [&] { return done_ >= number || transcript_.ending.has_value(); });
  const auto answer = answers_.extract(number);
  return answer ? answer.mapped() : 0;
}

void Process::kill() {
  const std::lock_guard guard(mutex_);
  if (!transcript_.ending) ::kill(pid_, SIGKILL);
}

void Process::end_within(std::chrono::milliseconds limit) {
  if (wait_until([](const Transcript& transcript) { return transcript.ending.has_value(); }, limit)) return;
  connection_->control().switchboard().fate = link::Fate::kOverran;
  kill();
}

}  // namespace kandrel::apps
