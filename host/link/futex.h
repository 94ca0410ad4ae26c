// Sleeping on a word that both processes map.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace kandrel::link {

// Returns once `word` is not `value`.
template <typename T>
void wait_while(const std::atomic<T>& word, T value) {
  static_assert(sizeof word == sizeof(uint32_t) && std::atomic<T>::is_always_lock_free);
  while (word.load() == value) {
    syscall(SYS_futex, &word, FUTEX_WAIT, static_cast<uint32_t>(value), nullptr, nullptr, 0);
  }
}

template <typename T>
void wake_all(const std::atomic<T>& word) {
  syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Tells a sleeper to look again. It reads `rings`, looks for work, and only then waits.
class Doorbell {
 public:
  uint32_t rings() const { return rings_.load(); }
  void wait(uint32_t seen) const { wait_while(rings_, seen); }

  void ring() {
    ++rings_;
    wake_all(rings_);
  }

 private:
  std::atomic<uint32_t> rings_ = 0;
};

}  // namespace kandrel::link
