// What the packet queues of one shell share: the module dspqueue_rpc, the process state and the signals.
#pragma once

#include <bitset>
#include <shared_mutex>

#include "host/apps/memory.h"
#include "port/apps/dspqueue.h"

namespace kandrel::apps {

// Any thread may call. The shell hears nothing of it until the first queue is added. The queues share it, and
// it may outlive its Shell, as a Module may: once the Shell has forgotten it, its calls answer OBU_EEXITING
// and it touches no memory of the Shell's.
class QueueService {
 public:
  struct Entry {
    uint32_t index() const { return static_cast<uint32_t>(id); }

    uint64_t id = 0;
    int fd = Memory::kNoFd;
  };

  QueueService(std::shared_ptr<Connection> connection, Memory& memory)
      : connection_(std::move(connection)), memory_(&memory) {}

  // `memory` starts with a header that lacks only its count. Throws an Error.
  Entry add(const SharedBuffer& memory);

  // An entry that the shell has let go of must still be released.
  Result destroy(const Entry& entry) const { return module_->call(kDspqueueDestroyQueue, entry.id); }
  void release(const Entry& entry);

  // Another owner of the buffer behind `fd`; empty when it is not open, or the Shell is gone.
  SharedBuffer buffer_of(int fd) const;

  // The Shell calls it before its memory goes.
  void forget_shell();
  bool shell_is_gone() const;

  bool is_imported(const Entry& entry) const;
  dspqueue_process_state& state() const { return state_.as<dspqueue_process_state>().front(); }
  Result signal_by_call() const { return module_->invoke(kDspqueueSignal); }
  link::Signals& signals() const { return board().signals; }
  bool shell_has_ended() const { return board().closed != 0; }

  // Ends the call that waits for the shell's news, which would hold up its exit, and lets no queue made later
  // start one. For a shell that is being stopped; returns without waiting for the thread that made the call.
  void stop_waiting();
  // Once the shell has ended: returns when that thread has.
  void finish();

 private:
  using Counts = std::array<uint32_t, DSPQUEUE_MAX_PROCESS_QUEUES>;

  link::Switchboard& board() const { return connection_->control().switchboard(); }
  void open_once();
  void open();
  uint32_t reserve(dspqueue_header& header);  // a free index, and the queue's count in `header`
  void relay_news();

  std::shared_ptr<Connection> connection_;

  // After `memory_mutex_`. Held while the module is opened, across calls of the shell; no stop takes it.
  std::mutex open_mutex_;
  std::optional<Module> module_;  // set once, under `open_mutex_`
  SharedBuffer state_;

  // After `memory_mutex_`. Held across no call of the shell, so that a stop never waits for a queue that
  // another thread makes; `finish` joins the relay under it.
  std::mutex mutex_;
  std::bitset<DSPQUEUE_MAX_PROCESS_QUEUES> taken_;  // also while the shell makes the queue
  uint32_t queues_made_ = 0;
  bool stopping_ = false;  // for good, once `stop_waiting` is called

  std::mutex seen_mutex_;  // after `mutex_`
  Counts seen_packets_{};
  Counts seen_space_{};
  std::jthread relay_;  // for the queues that do without the signal driver; under `mutex_`

  // First of all. Shared while the memory is used, also across calls of the shell, so that those who use it
  // do not wait for one another; the Shell waits for them all before it forgets the memory.
  mutable std::shared_mutex memory_mutex_;
  Memory* memory_;  // the Shell's, until it forgets this
};

}  // namespace kandrel::apps
