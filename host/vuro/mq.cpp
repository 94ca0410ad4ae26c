// The Vuro message queues. One mutex guards them all, and is never held while a thread sleeps.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/vuro/mq_control.h"
#include "host/vuro/word_wait.h"

namespace kandrel::host {
namespace {

// Passes messages between the creator of a named queue and those who open it. Queues maps each
// handle to a Side, which shares ownership of a Queue and tells which of its two message lists is
// outgoing. A send or receive looks its handle up again after each sleep, since the queue may have
// been closed meanwhile. Whatever can let a sleeper go on is announced under the mutex, by raising
// the counter that sleepers watch. KernelQueue and the vuro_mq functions share the one Queues
// object.
constexpr vuro_mq_attr_t kDefaults{.depth = 16, .send_size = 64, .recv_size = 64};

struct Direction {
  uint32_t max_size = 0;
  std::deque<std::vector<uint8_t>> messages;
};

// Sizes are seen from the creator: send_size bounds from_creator, and recv_size bounds to_creator.
// All who open the queue share the same lists, so a message reaches one receiver and is not copied
// to the others.
struct Queue {
  std::string name;
  vuro_mq_attr_t attr{};
  KernelQueue::Receiver receiver;  // takes the place of `to_creator`
  Direction from_creator;
  Direction to_creator;
  bool destroyed = false;
  uint32_t changes = 0;  // what waiters sleep on

  void announce() {
    ++atomic_word(changes);
    wake(&changes);
  }
};

struct Side {
  std::shared_ptr<Queue> queue;
  bool is_creator = false;

  Direction& outgoing() const { return is_creator ? queue->from_creator : queue->to_creator; }
  Direction& incoming() const { return is_creator ? queue->to_creator : queue->from_creator; }
};

class Queues {
 public:
  int create(vuro_mq_t& handle, const std::string& name, const vuro_mq_attr_t& attr,
             KernelQueue::Receiver receiver = {}) {
    if (name.empty() || name.size() >= VURO_MQ_NAME_SIZE || attr.depth == 0) return VURO_EINVALID;
    const std::lock_guard guard(mutex_);
    if (by_name_.contains(name)) return VURO_EBUSY;
    const auto queue =
        std::make_shared<Queue>(Queue{name, attr, std::move(receiver), {attr.send_size}, {attr.recv_size}});
    by_name_[name] = queue;
    handle = add({queue, true});
    return VURO_OK;
  }

  int open(vuro_mq_t& handle, const std::string& name) {
    const std::lock_guard guard(mutex_);
    const auto found = by_name_.find(name);
    if (found == by_name_.end()) return VURO_EINVALID;
    const uint32_t client = found->second->attr.client_process;
    // A client_process of 0 lets any process open the queue.
    if (client != 0 && client != static_cast<uint32_t>(vuro_process_get_id())) return VURO_EDENIED;
    handle = add({found->second, false});
    return VURO_OK;
  }

  int close(vuro_mq_t handle, bool must_be_creator) {
    const std::lock_guard guard(mutex_);
    const Side side = find(handle);
    if (!side.queue) return VURO_ECLOSED;
    if (must_be_creator && !side.is_creator) return VURO_EDENIED;
    sides_.erase(handle);
    if (side.is_creator) {
      // Others may still hold handles to this queue. The flag makes their sends fail from now on,
      // and erasing the name lets a new queue take it.
      side.queue->destroyed = true;
      by_name_.erase(side.queue->name);
    }
    side.queue->announce();
    return VURO_OK;
  }

  int send(vuro_mq_t handle, std::span<const uint8_t> message) {
    std::unique_lock lock(mutex_);
    Deadline never(VURO_FOREVER);
    for (;;) {
      // This copy of the side keeps the queue alive while the thread sleeps or runs the receiver,
      // even if every handle is closed meanwhile.
      const Side side = find(handle);
      if (!side.queue || side.queue->destroyed) return VURO_ECLOSED;
      Direction& out = side.outgoing();
      if (message.size() > out.max_size) return VURO_EINVALID;
      if (!side.is_creator && side.queue->receiver) {
        // The receiver is outside code and may use the queues itself, which would deadlock if the
        // mutex were still held.
        lock.unlock();
        side.queue->receiver(message);
        return VURO_OK;
      }
      if (out.messages.size() < side.queue->attr.depth) {
        out.messages.emplace_back(message.begin(), message.end());
        side.queue->announce();
        return VURO_OK;
      }
      sleep(lock, *side.queue, never);
    }
  }

  // 0 when no queue has that name.
  vuro_mq_t creator_of(const std::string& name) {
    const std::lock_guard guard(mutex_);
    const auto found = by_name_.find(name);
    if (found == by_name_.end()) return 0;
    for (const auto& [handle, side] : sides_) {
      if (side.is_creator && side.queue == found->second) return handle;
    }
    return 0;
  }

  int receive(vuro_mq_t handle, std::span<uint8_t> buffer, size_t* length, uint64_t timeout_us) {
    std::unique_lock lock(mutex_);
    Deadline deadline(timeout_us);
    for (;;) {
      const Side side = find(handle);
      if (!side.queue) return VURO_ECLOSED;
      // The buffer must fit the longest message allowed, not just the next one. With a recv_size
      // of 64, a creator that offers 32 bytes gets VURO_EINVALID even if an 8-byte message is
      // waiting.
      if (buffer.size() < side.incoming().max_size) return VURO_EINVALID;
      // This comes before the check of `destroyed`, so that messages queued before the creator
      // left can still be received.
      if (!side.incoming().messages.empty()) return take(side, buffer, length);
      if (side.queue->destroyed) return VURO_ECLOSED;
      if (!sleep(lock, *side.queue, deadline)) return VURO_ETIMEDOUT;
    }
  }

 private:
  // Handles are not used again, so a stale one finds nothing.
  vuro_mq_t add(Side side) {
    while (++last_handle_ == 0 || sides_.contains(last_handle_)) continue;
    sides_[last_handle_] = std::move(side);
    return last_handle_;
  }

  Side find(vuro_mq_t handle) const {
    const auto found = sides_.find(handle);
    return found != sides_.end() ? found->second : Side{};
  }

  static int take(const Side& side, std::span<uint8_t> buffer, size_t* length) {
    auto& messages = side.incoming().messages;
    std::copy(messages.front().begin(), messages.front().end(), buffer.begin());
    if (length != nullptr) *length = messages.front().size();
    // Senders sleep only while the list is full. With a depth of 16, taking one of 16 messages
    // wakes them, and taking one of 15 has no sender to wake. A woken sender cannot look at the
    // list before the pop, because the mutex is still held.
    if (messages.size() == side.queue->attr.depth) side.queue->announce();
    messages.pop_front();
    return VURO_OK;
  }

  // False once the time is up.
  static bool sleep(std::unique_lock<std::mutex>& lock, const Queue& queue, Deadline& deadline) {
    // The counter is read before the mutex is released. An announcement that comes between the
    // unlock and the sleep then changes the word, and the sleep ends at once instead of missing
    // it.
    const uint32_t seen = queue.changes;
    lock.unlock();
    const bool in_time = deadline.sleep_on(&queue.changes, seen);
    lock.lock();
    return in_time;
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Queue>> by_name_;
  std::map<vuro_mq_t, Side> sides_;
  vuro_mq_t last_handle_ = 0;
};

constinit std::atomic<bool> no_handle_next = false;

// True for the one call that answer_next_queue_without_handle has chosen.
bool answers_without_handle(vuro_mq_t& queue) {
  // The exchange reads and clears the flag in one step, so two racing calls cannot both take it.
  if (!no_handle_next.exchange(false)) return false;
  queue = 0;
  return true;
}

// Never destroyed: threads may wait in it while the process ends.
Queues& queues() {
  static Queues& instance = *new Queues;
  return instance;
}

}  // namespace

KernelQueue::KernelQueue(const std::string& name, uint32_t longest_message, Receiver receiver) {
  // The depth is out of practical reach, so posts do not wait for room. Without a receiver, the
  // recv_size of 0 turns away every message of one byte or more from the process.
  const vuro_mq_attr_t attr{
      .depth = UINT32_MAX, .send_size = longest_message, .recv_size = receiver ? longest_message : 0};
  if (queues().create(handle_, name, attr, std::move(receiver)) != VURO_OK) std::abort();
}

KernelQueue::~KernelQueue() { vuro_mq_destroy(handle_); }

bool send_as_creator(const std::string& name, std::span<const uint8_t> message) {
  // The mutex is free between the lookup and the send. If the creator leaves in that gap, its
  // handle finds nothing, and the send fails with VURO_ECLOSED.
  const vuro_mq_t creator = queues().creator_of(name);
  return creator != 0 && queues().send(creator, message) == VURO_OK;
}

void answer_next_queue_without_handle() { no_handle_next = true; }

VURO_API void vuro_mq_attr_init(vuro_mq_attr_t* attr) { *attr = kDefaults; }

VURO_API int vuro_mq_create(vuro_mq_t* queue, const char* name, const vuro_mq_attr_t* attr) {
  if (queue == nullptr || name == nullptr || attr == nullptr) return VURO_EINVALID;
  // Null arguments are refused first, so such a call does not use up the chosen answer.
  if (answers_without_handle(*queue)) return VURO_OK;
  return queues().create(*queue, name, *attr);
}

// Here every scope is this process.
VURO_API int vuro_mq_open(vuro_mq_t* queue, const char* name, uint64_t /*flags*/) {
  if (queue == nullptr || name == nullptr) return VURO_EINVALID;
  if (answers_without_handle(*queue)) return VURO_OK;
  return queues().open(*queue, name);
}

VURO_API int vuro_mq_close(vuro_mq_t queue) { return queues().close(queue, false); }
VURO_API int vuro_mq_destroy(vuro_mq_t queue) { return queues().close(queue, true); }

VURO_API int vuro_mq_send(vuro_mq_t queue, const void* message, size_t length) {
  if (message == nullptr) return VURO_EINVALID;
  return queues().send(queue, {static_cast<const uint8_t*>(message), length});
}

VURO_API int vuro_mq_recv(vuro_mq_t queue, void* buffer, size_t capacity, size_t* length) {
  return vuro_mq_recv_timed(queue, buffer, capacity, length, VURO_FOREVER);
}

VURO_API int vuro_mq_recv_timed(vuro_mq_t queue, void* buffer, size_t capacity, size_t* length,
                                uint64_t timeout_us) {
  if (buffer == nullptr) return VURO_EINVALID;
  return queues().receive(queue, {static_cast<uint8_t*>(buffer), capacity}, length, timeout_us);
}

}  // namespace kandrel::host
