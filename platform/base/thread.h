// Starts a thread of the shell with the attributes that they all share.
#pragma once

#include <cstdint>

#include "port/vuro.h"

namespace kandrel {

struct ThreadOptions {
  const char* name = nullptr;  // cut to 15 characters
  uint16_t priority = VURO_PRIORITY_DEFAULT;
  void* stack = nullptr;  // the caller's; must last until the thread has been joined
  uint32_t stack_size = 0;
  uint8_t group = 0;
};

// Starts a joinable thread and answers Vuro's result, which each caller reports in its own way.
// `thread` is set before `entry` runs, and is untouched on failure.
[[nodiscard]] inline int start_thread(vuro_thread_t& thread, const ThreadOptions& options,
                                      void (*entry)(void*), void* argument = nullptr) {
  vuro_thread_attr_t attr;
  vuro_thread_attr_init(&attr, options.name);
  attr.priority = options.priority;
  attr.group = options.group;
  attr.stack_address = options.stack;
  attr.stack_size = options.stack_size;
  return vuro_thread_create(&thread, &attr, entry, argument);
}

}  // namespace kandrel
