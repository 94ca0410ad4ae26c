// Texts that need not end in a NUL.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/std/strings.h"

// The two arguments of "%.*s".
#define TEXT_ARGUMENTS(view) static_cast<int>((view).size()), ((view).empty() ? "" : (view).data())

namespace kandrel {

// The caller's buffer for the loader's error text. It may be null, unwritten or unterminated.
class ErrorText {
 public:
  ErrorText(char* buffer, int32_t capacity)
      : buffer_(buffer), capacity_(buffer != nullptr ? std::max(capacity, 0) : 0) {}

  std::string_view text() const { return {buffer_, std::find(buffer_, buffer_ + capacity_, '\0')}; }

  // Null leaves the buffer as it is.
  void set(const char* text) const {
    if (text != nullptr) std_strlcpy(buffer_, text, capacity_);
  }

 private:
  char* buffer_;
  int32_t capacity_;
};

}  // namespace kandrel
