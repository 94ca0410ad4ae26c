#include "host/apps/queue_service.h"

namespace kandrel::apps {
namespace {

// Maps the buffer, and answers its fd if `announce` makes the shell take it.
template <typename Announce>
int hand_over(Memory& memory, const SharedBuffer& buffer, std::string_view what, Announce announce) {
  const int fd = memory.open_fd(buffer);
  Result result = memory.map(fd).result;
  if (result.ok()) result = announce(fd);
  if (!result.ok()) memory.close_fd(fd);
  result.check(what);
  return fd;
}

}  // namespace

void QueueService::open() {
  Module module(connection_, dspqueue_rpc_skel_handle_invoke_uri);
  state_ = memory_->allocate(sizeof(dspqueue_process_state));
  hand_over(*memory_, state_, "announcing the queues' state",
            [&](int fd) { return module.call(kDspqueueInitProcessState, fd); });
  module_ = std::move(module);
}

QueueService::Entry QueueService::add(const SharedBuffer& memory) {
  const std::shared_lock memory_guard(memory_mutex_);
  if (memory_ == nullptr) throw Error(OBU_EEXITING, "the shell is gone");
  open_once();
  dspqueue_header& header = memory.as<dspqueue_header>().front();
  const uint32_t index = reserve(header);

  Entry entry;
  try {
    entry.fd = hand_over(*memory_, memory, "creating a queue", [&](int fd) {
      return module_->call(kDspqueueCreateQueue, index, fd, header.queue_count, out(entry.id));
    });
  } catch (...) {
    const std::lock_guard guard(mutex_);
    taken_.reset(index);
    throw;
  }

  const std::lock_guard guard(mutex_);
  const std::lock_guard seen_guard(seen_mutex_);
  seen_packets_[index] = seen_space_[index] = 0;
  // Once the shell is being stopped, a thread that waited for its news would hold up its exit.
  if ((header.flags & DSPQUEUE_HEADER_FLAG_DSPSIGNAL) == 0 && !relay_.joinable() && !stopping_)
    relay_ = std::jthread([this] { relay_news(); });
  return entry;
}

void QueueService::open_once() {
  const std::lock_guard guard(open_mutex_);
  if (!module_) open();
}

uint32_t QueueService::reserve(dspqueue_header& header) {
  const std::lock_guard guard(mutex_);
  if (taken_.all()) throw Error(OBU_ENOSLOT, "this shell has all the queues that it can have");
  uint32_t index = 0;
  while (taken_[index]) ++index;
  taken_.set(index);
  header.queue_count = ++queues_made_;
  state().req_packet_count[index] = 0;
  state().resp_space_count[index] = 0;
  return index;
}

void QueueService::release(const Entry& entry) {
  {
    const std::shared_lock memory_guard(memory_mutex_);
    if (memory_ != nullptr) memory_->close_fd(entry.fd);
  }
  const std::lock_guard guard(mutex_);
  taken_.reset(entry.index());
}

SharedBuffer QueueService::buffer_of(int fd) const {
  const std::shared_lock guard(memory_mutex_);
  return memory_ != nullptr ? memory_->buffer_of(fd) : SharedBuffer();
}

// The shell has ended by now, so the fds of the queues need no closing: they go with the Shell's memory.
void QueueService::forget_shell() {
  const std::lock_guard guard(memory_mutex_);
  memory_ = nullptr;
}

bool QueueService::shell_is_gone() const {
  const std::shared_lock guard(memory_mutex_);
  return memory_ == nullptr;
}

bool QueueService::is_imported(const Entry& entry) const {
  uint32_t imported = 0;
  module_->call(kDspqueueIsImported, entry.id, out(imported)).check("asking after a queue");
  return imported != 0;
}

// The relay's call may not have reached the shell yet, and the shell's thread that would take it may wait for
// the listener, which may be the caller: so the relay is not waited for here. Once cancelled, the call ends
// at once, whenever the shell takes it.
void QueueService::stop_waiting() {
  {
    const std::lock_guard guard(mutex_);
    stopping_ = true;
    if (!relay_.joinable()) return;
  }
  module_->invoke(kDspqueueCancelWaitSignal);
}

void QueueService::finish() {
  const std::lock_guard guard(mutex_);
  if (relay_.joinable()) relay_.join();
}

// Rings the bells that the signal driver would, so a queue waits in the same way in both modes.
void QueueService::relay_news() {
  uint32_t news = 0;
  while (module_->call(kDspqueueWaitSignal, out(news)).ok() && news != kDspqueueWaitCancelled) {
    const std::lock_guard guard(seen_mutex_);
    for (uint32_t index = 0; index < DSPQUEUE_MAX_PROCESS_QUEUES; ++index) {
      const auto ring_if_changed = [&](uint32_t& seen, uint32_t count, QueueSignal signal) {
        if (std::exchange(seen, count) != count)
          signals().to_application()[QUEUE_SIGNAL(index, signal)].ring();
      };
      ring_if_changed(seen_packets_[index], state().resp_packet_count[index], DSPQUEUE_SIGNAL_RESP_PACKET);
      ring_if_changed(seen_space_[index], state().req_space_count[index], DSPQUEUE_SIGNAL_REQ_SPACE);
    }
  }
}

}  // namespace kandrel::apps
