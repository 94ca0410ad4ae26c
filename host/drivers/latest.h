// The latest events that a driver has taken, for whoever looks at the process with a debugger.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

namespace kandrel::host {

template <typename Event>
class Latest {
 public:
  void add(Event event) {
    const std::lock_guard guard(mutex_);
    events_[added_++ % events_.size()] = std::move(event);
  }

 private:
  std::mutex mutex_;
  std::array<Event, 256> events_;
  uint32_t added_ = 0;
};

}  // namespace kandrel::host
