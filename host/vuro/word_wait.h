// Sleeping on a word with Linux futexes: the one primitive under every Vuro wait. Private to
// host/vuro. All of it is safe in a signal handler and leaves errno alone.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "port/vuro.h"

namespace kandrel::host {

// The SDK's records are C, so their words are plain and are made atomic where they are used.
inline std::atomic_ref<uint32_t> atomic_word(uint32_t& word) { return std::atomic_ref(word); }

inline uint32_t load_word(const volatile void* word) {
  return __atomic_load_n(static_cast<const volatile uint32_t*>(word), __ATOMIC_SEQ_CST);
}

// A time-out that starts with the first sleep, so that a call that need not wait reads no clock.
class Deadline {
 public:
  explicit Deadline(uint64_t timeout_us) : timeout_us_(timeout_us) {}

  // Sleeps if `*word` is `expected`, possibly for less than it should: call it in a loop. Answers
  // false, without sleeping, once the time is up.
  [[nodiscard]] bool sleep_on(const void* word, uint32_t expected);

 private:
  uint64_t timeout_us_;
  uint64_t start_ns_ = 0;
};

// Returns once `*word` is not `value`. Answers false if the time-out came first.
bool wait_while(const void* word, uint32_t value, uint64_t timeout_us = VURO_FOREVER);

// `word` is not accessed, so its owner may have freed it by now.
void wake(const void* word, int count = INT_MAX);

[[noreturn]] void park_forever();

}  // namespace kandrel::host
