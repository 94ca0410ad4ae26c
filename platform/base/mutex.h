// The Vuro mutexes and condition variable as C++ objects, for `std::lock_guard` and its kin.
// They need no set-up and no destruction: they can be `constinit`, or lie in zeroed memory.
#pragma once

#include <cstdint>
#include <mutex>  // IWYU pragma: export

#include "port/vuro.h"

namespace kandrel {

template <typename Native, auto Init, auto Lock, auto LockTimed, auto Unlock>
class BasicMutex {
 public:
  constexpr BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() { Lock(&native_); }
  [[nodiscard]] bool try_lock() { return lock_within(0) == VURO_OK; }

  // Answers VURO_OK or VURO_ETIMEDOUT.
  [[nodiscard]] int lock_within(uint64_t timeout_us) { return LockTimed(&native_, timeout_us); }

  // Does nothing unless the caller holds the mutex.
  void unlock() { Unlock(&native_); }

  // Makes the mutex unlocked, whoever holds it.
  void reset() { Init(&native_); }

  Native* native() { return &native_; }

 private:
  Native native_{};
};

using Mutex =
    BasicMutex<vuro_mutex_t, vuro_mutex_init, vuro_mutex_lock, vuro_mutex_lock_timed, vuro_mutex_unlock>;

using RecursiveMutex =
    BasicMutex<vuro_rmutex_t, vuro_rmutex_init, vuro_rmutex_lock, vuro_rmutex_lock_timed, vuro_rmutex_unlock>;

// With priority inheritance; not recursive.
using PiMutex = BasicMutex<vuro_pimutex_t, vuro_pimutex_init, vuro_pimutex_lock, vuro_pimutex_lock_timed,
                           vuro_pimutex_unlock>;

class Condition {
 public:
  constexpr Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // The caller holds `mutex`, which is released while it sleeps.
  void wait(Mutex& mutex) { vuro_cond_wait(&native_, mutex.native()); }

  // As `wait`, for at most `timeout_us`. Answers VURO_OK or VURO_ETIMEDOUT, and holds `mutex` either way.
  int wait_within(Mutex& mutex, uint64_t timeout_us) {
    return vuro_cond_wait_timed(&native_, mutex.native(), timeout_us);
  }

  void notify_one() { vuro_cond_signal(&native_); }
  void notify_all() { vuro_cond_broadcast(&native_); }

 private:
  vuro_cond_t native_{};
};

}  // namespace kandrel
