// Atomic operations on a plain, aligned word, for records whose layout leaves no room for a
// std::atomic member. While the word is shared, every access to it must be atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace kandrel {

// Stores `value` if the word holds `expected`. Returns what the word held.
inline uint32_t atomic_CompareAndExchange(uint32_t* word, uint32_t value, uint32_t expected) {
  std::atomic_ref(*word).compare_exchange_strong(expected, value);
  return expected;
}

// The same for a pointer, such as the head of a list.
template <typename T>
T* atomic_CompareAndExchangeUP(T** word, std::type_identity_t<T*> value, std::type_identity_t<T*> expected) {
  std::atomic_ref(*word).compare_exchange_strong(expected, value);
  return expected;
}

// Adds with wrap-around. Returns the new value.
inline uint32_t atomic_Add(uint32_t* word, int32_t delta) {
  return std::atomic_ref(*word) += static_cast<uint32_t>(delta);
}

// Returns the old value.
inline uint32_t atomic_Exchange(uint32_t* word, uint32_t value) {
  return std::atomic_ref(*word).exchange(value);
}

// Adds unless the word equals `compare`. Returns the word's value afterwards.
inline uint32_t atomic_CompareOrAdd(uint32_t* word, uint32_t compare, int32_t delta) {
  const std::atomic_ref shared(*word);
  uint32_t found = shared.load();
  while (found != compare) {
    const uint32_t sum = found + static_cast<uint32_t>(delta);
    if (shared.compare_exchange_weak(found, sum)) return sum;
  }
  return compare;
}

}  // namespace kandrel
