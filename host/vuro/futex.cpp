// Vuro futexes. Linux's own may wake spuriously and cannot single out a thread to cancel, so waiters
// queue here and each sleeps on a word of its thread record.
#include <array>
#include <mutex>

#include "host/vuro/thread_control.h"
#include "host/vuro/thread_table.h"
#include "host/vuro/word_wait.h"

namespace kandrel::host {
namespace {

// Bits of Thread::futex_events.
constexpr uint32_t kWoken = 1;
constexpr uint32_t kCancelled = 2;

struct Waiter {
  const volatile void* word;
  Thread& thread;
  Waiter* next = nullptr;
};

// The waiters of all words with one hash, oldest first.
class WaitQueue {
 public:
  // Answers false, and does not queue, when the word has changed.
  bool enter(Waiter& waiter, uint32_t expected) {
    const Lock lock(mutex_);
    if (load_word(waiter.word) != expected) return false;
    *link_to(nullptr) = &waiter;
    return true;
  }

  // Answers false when a wake has taken the waiter out first.
  bool leave(Waiter& waiter) {
    const Lock lock(mutex_);
    Waiter** link = link_to(&waiter);
    if (*link == nullptr) return false;
    *link = waiter.next;
    return true;
  }

  int wake_waiters(const volatile void* word, int count) {
    const Lock lock(mutex_);
    int woken = 0;
    for (Waiter** link = &first_; *link != nullptr && woken < count;) {
      Waiter& waiter = **link;
      if (waiter.word != word) {
        link = &waiter.next;
        continue;
      }
      *link = waiter.next;
      post(waiter.thread, kWoken);  // `waiter` is gone from here on
      ++woken;
    }
    return woken;
  }

  static void post(Thread& thread, uint32_t event) {
    thread.futex_events |= event;
    wake(&thread.futex_events);
  }

 private:
  using Lock = std::lock_guard<std::mutex>;

  // The link that points at `waiter`, or else the null link at the end.
  Waiter** link_to(const Waiter* waiter) {
    Waiter** link = &first_;
    while (*link != nullptr && *link != waiter) link = &(*link)->next;
    return link;
  }

  std::mutex mutex_;
  Waiter* first_ = nullptr;
};

constexpr size_t kQueueCount = 61;
constinit std::array<WaitQueue, kQueueCount> g_queues;

WaitQueue& queue_of(const volatile void* word) {
  return g_queues[reinterpret_cast<uintptr_t>(word) % kQueueCount];
}

int futex_wait(const volatile void* word, uint32_t expected, bool cancellable) {
  // Also makes a bad pointer fault before the queue is locked.
  if (load_word(word) != expected) return VURO_OK;

  WaitQueue& queue = queue_of(word);
  Waiter waiter{word, current_thread()};
  if (!queue.enter(waiter, expected)) return VURO_OK;

  std::atomic<uint32_t>& events = waiter.thread.futex_events;
  for (;;) {
    const uint32_t seen = events;
    if ((seen & kWoken) != 0) {
      events &= ~kWoken;
      return VURO_OK;
    }
    if (cancellable && (seen & kCancelled) != 0 && queue.leave(waiter)) {
      events &= ~kCancelled;
      return VURO_ECANCELLED;
    }
    wait_while(&events, seen);
  }
}

}  // namespace

bool cancel_wait(vuro_thread_t thread) {
  Thread* record = thread_by_id(thread);
  if (record != nullptr) WaitQueue::post(*record, kCancelled);
  return record != nullptr;
}

VURO_API int vuro_futex_wait(const volatile void* word, uint32_t expected) {
  return futex_wait(word, expected, /*cancellable=*/false);
}

VURO_API int vuro_futex_wait_cancellable(const volatile void* word, uint32_t expected) {
  return futex_wait(word, expected, /*cancellable=*/true);
}

VURO_API int vuro_futex_wake(const volatile void* word, int count) {
  return queue_of(word).wake_waiters(word, count);
}

}  // namespace kandrel::host
