// The ids in a log line's prefix, and the cache that spares a thread two RTOS calls for each line.
#pragma once

#include <cstdint>

namespace kandrel {

struct ThreadIdentity {
  uint32_t thread;
  uint32_t process;
};

// Asks the RTOS.
ThreadIdentity read_thread_identity();

// The first 254 threads to ask get an entry for good. Others, and all while the cache is closed, ask the
// RTOS.
ThreadIdentity cached_thread_identity();

// The cache stays closed when the RTOS has no key left for it.
void open_identity_cache();
void close_identity_cache();

}  // namespace kandrel
