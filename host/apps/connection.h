// The application's side of the calls to one shell: a channel of the switchboard for each calling thread.
#pragma once

#include <functional>
#include <list>

#include "host/apps/staging.h"

namespace kandrel::apps {

// How the calls of one application thread look to the shell.
struct ThreadOptions {
  uint32_t id = 0;     // 0 stands for the thread's real id
  uint32_t group = 0;  // chooses the priority at which its calls run
  HeaderForm form = HeaderForm::kWide;
  bool polls = false;  // takes its answers through poll memory, once the shell's poll mode is on
};

// A call that is about to be sent, for a test to spoil. Beside the message and the header it can change where
// the channel says that the header lies, and the thread id that the channel claims for this call. The
// message's `tid` is beyond its reach: the shell sees the channel's.
struct RawCall {
  smq_invoke_msg& message;
  std::span<uint8_t> header;
  smq_phy_page& place;
  uint32_t& caller;
};
using Tamper = std::function<void(RawCall call)>;

// Used by one thread at a time.
class Caller {
 public:
  Caller(link::Switchboard& board, link::Channel& channel, std::shared_ptr<PagePool> pool, uint32_t pid)
      : board_(board), channel_(channel), staging_(std::move(pool)), pid_(pid) {}

  // Blocks until the call is answered, or the shell has ended (OBU_EEXITING).
  Result invoke(uint32_t handle, uint32_t method, Arguments arguments, const Tamper& tamper = {},
                std::vector<uint8_t>* returned_header = nullptr);

  link::Channel& channel() const { return channel_; }

  ThreadOptions options;

 private:
  smq_invoke_msg message_for(uint32_t handle, uint32_t method);
  bool exchange();

  link::Switchboard& board_;
  link::Channel& channel_;
  Staging staging_;
  uint32_t pid_;
  uint64_t calls_ = 0;
};

// The mutex is taken only for a thread's first call and at its end.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::span<const uint8_t> settings, size_t physical_memory_size, uint32_t pid);

  // The calling thread's, made on first use. When the thread ends, so does its dispatcher thread. Throws an
  // Error when all channels are taken.
  Caller& caller();

  // Throws an Error when another thread has the id.
  void set_thread_options(ThreadOptions options);

  // While this is held, no other thread can make its first call.
  [[nodiscard]] std::unique_lock<std::mutex> keep_new_callers_out() { return std::unique_lock(mutex_); }

  // Fails every call, present and future.
  void shell_ended() const;

  const link::ControlMemory& control() const { return control_; }
  PagePool& pool() const { return *pool_; }

 private:
  class ThreadCallers;

  Caller& add_caller(uint32_t tid);
  void remove_caller(Caller& caller);

  link::ControlMemory control_;
  std::shared_ptr<PagePool> pool_;
  uint32_t pid_;
  std::mutex mutex_;
  std::list<Caller> callers_;
};

}  // namespace kandrel::apps
