// The application's side of a packet queue. docs/queues.md is the guide.
//
//   Queue queue(shell);
//   module.call(kStart, queue.id()).check();  // the library imports it
//   queue.write({.message = bytes}).check();
//   Packet response;
//   queue.read(response).check();
#pragma once

#include "host/apps/queue_service.h"
#include "host/apps/shell.h"

namespace kandrel::apps {

struct QueueOptions {
  uint32_t request_bytes = 64 << 10;  // the sizes of the rings: multiples of 8, not 0
  uint32_t response_bytes = 64 << 10;
  bool signal_driver = true;        // otherwise each signal is a remote call
  bool signal_only_waiters = true;  // otherwise every write and read signals
};

// A packet to write.
struct PacketView {
  std::span<const uint8_t> message;
  std::span<const dspqueue_buffer> buffers;  // of mapped fds
  uint32_t flags = 0;
};

// A packet that has been read. Each buffer has its size, and its address in this process.
struct Packet {
  std::vector<uint8_t> message;
  std::vector<dspqueue_buffer> buffers;
  uint32_t flags = 0;
};

// Any thread may call any method. Once the shell's process has ended, calls answer OBU_EEXITING, but a read
// still takes the packets that the shell wrote before. The queue may outlive its Shell, as a Module may: once
// that is gone, reads answer OBU_EEXITING too, and a close, also the destructor's, only forgets the queue.
// The other codes are those of <kandrel/dspqueue.h>.
class Queue {
 public:
  using Timeout = std::optional<std::chrono::microseconds>;

  // Throws an Error.
  explicit Queue(const Shell& shell, const QueueOptions& options = {});

  // A queue that is still imported stays in the shell, with its memory.
  ~Queue();

  // What the library passes to dspqueue_import.
  uint64_t id() const { return entry_.id; }
  bool is_imported() const { return service_->is_imported(entry_); }

  Result try_write(const PacketView& packet);
  Result write(const PacketView& packet, Timeout timeout = {});

  // Early wakeups are skipped.
  Result try_read(Packet& packet);
  Result read(Packet& packet, Timeout timeout = {});

  // Refused with OBU_EBADARG while a library has the queue imported. Afterwards, waiting and later calls
  // answer DSPQUEUE_ECLOSED.
  Result close();

  // For a closer look, and for tests.
  const SharedBuffer& memory() const { return memory_; }

 private:
  Result put(const PacketView& packet);
  Result take(Packet& packet);
  Result locate_buffers(Packet& packet) const;
  Result signal(QueueSignal number, const dspqueue_position& peer) const;
  link::QuietBell& bell(QueueSignal number) const;
  template <typename Attempt>
  Result repeat(QueueSignal number, dspqueue_position& own, Timeout timeout, Attempt attempt);

  std::shared_ptr<QueueService> service_;
  QueueOptions options_;
  SharedBuffer memory_;
  SharedRing request_;
  SharedRing response_;
  QueueService::Entry entry_;

  std::mutex write_mutex_;
  std::mutex read_mutex_;
  bool closed_ = false;  // changes under both mutexes
};

}  // namespace kandrel::apps
