// What the rest of the host layer and tests can do to Vuro threads.
#pragma once

#include <climits>
#include <optional>
#include <string_view>

#include "port/vuro.h"

namespace kandrel::host {

// The most calls that `refuse_next_thread` can let pass.
inline constexpr int kMostThreadsSkipped = INT_MAX - 1;

// Lets `skip` more calls of vuro_thread_create pass, from 0 to kMostThreadsSkipped, and answers the next with
// VURO_ENOMEM.
void refuse_next_thread(int skip = 0);

// From now on vuro_thread_create answers VURO_ENOMEM while the process has `most` threads, its adopted ones
// and those that have ended but are not joined included.
void limit_threads(uint32_t most);

// Ends the thread's cancellable futex wait with VURO_ECANCELLED: the one that it is in, or else the
// next one that would sleep. Answers false for an unknown thread.
bool cancel_wait(vuro_thread_t thread);

// A thread of this name that has not ended.
std::optional<vuro_thread_t> find_thread(std::string_view name);

}  // namespace kandrel::host
