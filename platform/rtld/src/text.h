// Copies of texts, in the loader's own memory.
#pragma once

#include <algorithm>
#include <string_view>

#include "platform/rtld/hooks.h"

namespace kandrel {

// Terminated; empty without memory.
inline RtldPtr<char> copy_text(std::string_view text) {
  RtldPtr<char> copy(rtld_new<char>(text.size() + 1));
  if (copy) std::copy(text.begin(), text.end(), copy.get());
  return copy;
}

}  // namespace kandrel
