#include "host/vuro/word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace kandrel::host {
namespace {

constexpr uint64_t kMicrosecondsPerSecond = 1'000'000;
constexpr uint32_t kNanosecondsPerMicrosecond = 1'000;
// Keeps the seconds of one sleep within a 32-bit time_t.
constexpr uint64_t kLongestSleepUs = 3600 * kMicrosecondsPerSecond;

void futex(const void* word, int operation, uint32_t value, const timespec* timeout) {
  const int saved_errno = errno;
  syscall(SYS_futex, word, operation, value, timeout);
  errno = saved_errno;
}

uint64_t now_ns() {
  const std::chrono::nanoseconds now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(now.count());
}

}  // namespace

bool Deadline::sleep_on(const void* word, uint32_t expected) {
  if (timeout_us_ == VURO_FOREVER) {
    futex(word, FUTEX_WAIT_PRIVATE, expected, nullptr);
    return true;
  }
  const uint64_t now = now_ns();
  if (start_ns_ == 0) start_ns_ = now;
  const uint64_t elapsed_us = (now - start_ns_) / kNanosecondsPerMicrosecond;
  if (elapsed_us >= timeout_us_) return false;

  const uint64_t left_us = std::min(timeout_us_ - elapsed_us, kLongestSleepUs);
  const timespec left{
      .tv_sec = static_cast<time_t>(left_us / kMicrosecondsPerSecond),
      .tv_nsec = static_cast<long>(left_us % kMicrosecondsPerSecond * kNanosecondsPerMicrosecond)};
  futex(word, FUTEX_WAIT_PRIVATE, expected, &left);
  return true;
}

bool wait_while(const void* word, uint32_t value, uint64_t timeout_us) {
  Deadline deadline(timeout_us);
  while (load_word(word) == value) {
    if (!deadline.sleep_on(word, value)) return false;
  }
  return true;
}

void wake(const void* word, int count) {
  futex(word, FUTEX_WAKE_PRIVATE, static_cast<uint32_t>(count), nullptr);
}

void park_forever() {
  for (;;) pause();
}

}  // namespace kandrel::host
