// The two one-way channels of the signal driver, in shared memory. A send never blocks.
#pragma once

#include <array>
#include <bit>
#include <ctime>

#include "host/link/futex.h"

namespace kandrel::link {

// A doorbell whose ring costs a system call only when somebody may be asleep. A sleeper arms it, looks for
// work, and only then waits.
class QuietBell {
 public:
  uint32_t rings() const { return word_ / kOneRing; }
  uint32_t arm() { return word_ |= kArmed; }

  // May return early.
  void wait(uint32_t armed, const timespec* limit = nullptr) const {
    syscall(SYS_futex, &word_, FUTEX_WAIT, armed, limit, nullptr, 0);
  }

  void ring() {
    uint32_t before = word_;
    while (!word_.compare_exchange_weak(before, (before & ~kArmed) + kOneRing)) continue;
    if ((before & kArmed) != 0) wake_all(word_);
  }

  // Also reaches a sleeper whose ringer has died halfway.
  void rouse() {
    if (word_ == 0) return;
    word_ += kOneRing;
    wake_all(word_);
  }

 private:
  static constexpr uint32_t kArmed = 1;
  static constexpr uint32_t kOneRing = 2;

  std::atomic<uint32_t> word_;
};

class Signals {
 public:
  static constexpr uint32_t kIds = 1024;

  // An id that is still on its way arrives once.
  void send_to_shell(uint32_t id) {
    const uint32_t bit = 1U << id % kIdsPerWord;
    if ((pending_.at(id / kIdsPerWord).fetch_or(bit) & bit) == 0) shell_bell_.ring();
  }

  // For one thread of the shell process: hands over the ids that have been sent, or else sleeps.
  template <typename Receiver>
  void receive_in_shell(Receiver receiver) {
    const uint32_t armed = shell_bell_.arm();
    for (uint32_t word = 0; word < pending_.size(); ++word) {
      if (pending_[word] == 0) continue;
      for (uint32_t bits = pending_[word].exchange(0); bits != 0; bits &= bits - 1)
        receiver(word * kIdsPerWord + std::countr_zero(bits));
    }
    shell_bell_.wait(armed);
  }

  // The application's threads sleep on the ids themselves.
  std::array<QuietBell, kIds>& to_application() { return application_bells_; }

 private:
  static constexpr uint32_t kIdsPerWord = 32;

  std::array<std::atomic<uint32_t>, kIds / kIdsPerWord> pending_;
  QuietBell shell_bell_;
  std::array<QuietBell, kIds> application_bells_;
};

}  // namespace kandrel::link
