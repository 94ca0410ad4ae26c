#pragma once

#include <span>

#include "platform/kandrel_heap/heap.h"

namespace kandrel {

// A short list of plain values on the stack-pool heap. Its owner calls `clear`.
template <typename T>
class DynArray {
 public:
  // False, with nothing changed, when there is no memory.
  bool add(const T& value) {
    if (count_ == capacity_) {
      void* const grown = __wrap_realloc(items_, (capacity_ + kGrowth) * sizeof(T));
      if (grown == nullptr) return false;
      items_ = static_cast<T*>(grown);
      capacity_ += kGrowth;
    }
    items_[count_++] = value;
    return true;
  }

  void clear() {
    if (items_ != nullptr) __wrap_free(items_);
    *this = {};
  }

  [[nodiscard]] std::span<const T> items() const { return {items_, count_}; }

 private:
  static constexpr size_t kGrowth = 8;

  T* items_ = nullptr;
  size_t capacity_ = 0;
  size_t count_ = 0;
};

}  // namespace kandrel
