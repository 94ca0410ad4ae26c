// The application library: start a shell, open its modules and call them.
//
//   kandrel::apps::Shell shell;
//   const auto filter = shell.open("file:///libfilter_skel.so?filter_skel_handle_invoke&_modver=1.0");
//   filter.call(2, in(samples), out(filtered)).check();
//
// docs/applications.md is the guide.
#pragma once

#include "host/apps/listener.h"
#include "host/apps/log_forwarding.h"
#include "host/apps/memory.h"
#include "host/apps/module.h"
#include "host/apps/process.h"
#include "host/apps/reverse_streams.h"
#include "host/link/settings.h"
#include "port/drivers/timeline.h"

namespace kandrel::apps {

class QueueService;

struct DeviceNumbers {
  uint32_t serial_number = 0;
  uint16_t oem_id = 0;
};

struct Counter {
  std::string name;
  uint64_t value = 0;  // microseconds for most; 0 until the counter is enabled
};

// Owns one shell process. Any thread may call any method. What answers a value throws an Error when it fails.
class Shell {
 public:
  // Throws an Error when the program cannot be run, or the shell cannot start with `settings`. A shell that
  // runs but fails to start ends by itself, as Ending::Kind::kFailedStart with the shell's reason.
  explicit Shell(LaunchSettings settings = {}, const Program& program = Program::built());
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  Module open(const std::string& uri) const { return {connection_, uri}; }

  // For a caller that wants the shell's whole answer, and keeps the handle itself.
  ControlAnswer open_handle(const std::string& uri) const { return apps::open_handle(connection_, uri); }
  ControlAnswer close_handle(uint32_t handle) const { return apps::close_handle(connection_, handle); }
  Interface at(uint32_t handle) const { return {connection_, handle}; }

  SharedBuffer allocate(size_t size) const { return connection_->pool().allocate_or_throw(size); }
  size_t shared_bytes_in_use() const { return connection_->pool().bytes_in_use(); }
  Memory& memory() const { return memory_; }  // fds and standing maps
  // For the Queue of queue.h, which may outlive this.
  const std::shared_ptr<QueueService>& queue_service() const { return queue_service_; }

  // Lets code in the shell open `name` and call it. Replaces what had that name, also a built-in service.
  void offer(const std::string& name, Service service) const { services_.offer(name, std::move(service)); }

  // For the calling thread. With a new id it is a new caller, and its old dispatcher thread ends.
  void set_thread_options(const ThreadOptions& options) const { connection_->set_thread_options(options); }

  // The built-in services.
  std::string version() const;
  DeviceNumbers device_numbers() const;
  uint32_t address_space_id() const;
  std::vector<Counter> counters() const;
  Result enable_counter(std::string_view name) const;
  Result set_logging(uint32_t level_mask, const std::vector<std::string>& files = {}) const;
  Result set_thread_defaults(uint32_t priority, uint32_t stack_size) const;
  Result set_qos_latency(uint32_t microseconds) const;
  Result set_adaptive_qos(bool on) const;
  Result set_poll_mode(bool on, uint32_t timeout_microseconds = 0) const;
  Result set_panic_codes(const std::vector<uint32_t>& codes) const;
  Result enable_notifications() const;
  Result end_dispatcher_thread() const;  // the calling thread's; its next call gets a new one
  Result request_exit() const;
  Result request_crash(const std::string& reason = {}) const;  // answers OBU_EEXITING when it works

  // Has the shell itself send its log lines, until this is stopped or the shell ends. `handler` runs on
  // another thread and must not use the shell.
  Result forward_log(Process::LogHandler handler, const LogOptions& options = {}) const {
    return forwarding_.start(std::move(handler), options);
  }
  Result stop_forwarding_log() const { return forwarding_.stop(); }

  // What the shell has reported, up to the moment of asking.
  std::string console() const;
  std::vector<LogLine> log() const;
  void on_log(Process::LogHandler handler) const { process_.on_log(std::move(handler)); }

  // The latest events of the calls, oldest first. Those of a call that still runs may be half written.
  std::vector<timeline_entry> timeline() const;

  // Complete once `wait` has returned; empty without a crash.
  std::string crash_report() const;

  // Asks the shell to exit, unless it has ended, and waits for that: at most for twice its grace period.
  // Asked by a service, the shell does not wait for the log records that only the listener could take. Then
  // waits for the service or interceptor that runs for a reverse call to return, unless that is the caller,
  // and for the handler of `forward_log` to have had its last line.
  Ending stop();
  Ending wait() const { return process_.wait(); }
  std::optional<Ending> ending() const;

  // For a closer look, and for tests.
  Process& process() const { return process_; }
  Services& services() const { return services_; }

 private:
  Interface current_process() const;
  SharedBuffer make_timeline() const;

  LaunchSettings settings_;
  std::shared_ptr<Connection> connection_;
  SharedBuffer timeline_ = make_timeline();
  mutable Services services_;
  mutable Process process_;
  mutable Memory memory_{connection_, process_, settings_.application_pid};
  mutable LogForwarding forwarding_{connection_, services_, memory_};
  std::shared_ptr<QueueService> queue_service_;
  std::optional<Listener> listener_;
};

}  // namespace kandrel::apps
