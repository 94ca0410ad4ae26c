// The ring mode. It can be set up again after it has ended.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "platform/base/bounds.h"
#include "platform/base/mutex.h"
#include "platform/base/status.h"

namespace kandrel {

class RingMode {
 public:
  // Stores the application's address of the buffer; leaves that alone when there is a ring already.
  Status start(int32_t heapid, uint32_t ion_flags, uint32_t filter, uint32_t size, uint64_t& vapps);

  // Empty when there is no ring. One that is being set up ends as soon as it is there.
  std::optional<Status> stop();

  // Answers why the line was dropped. Without a level, it passes any filter.
  Status append(std::string_view line, std::optional<int> level);

  // Sleeps until lines were added or the ring ends, and answers how many bytes have come since the last time.
  uint64_t wait();

  bool active() const { return active_; }
  uint32_t filter() const { return filter_; }

 private:
  bool claim();
  bool publish(MutableBytes buffer, uint32_t filter);
  MutableBytes text() const;
  uint32_t reserve(uint32_t length);
  void wake_waiter();

  PiMutex mutex_;
  bool starting_ = false;
  bool stop_requested_ = false;
  std::atomic<bool> active_ = false;
  std::atomic<uint32_t> filter_ = 0;  // bit n lets level n pass
  MutableBytes buffer_;
  uint64_t bytes_to_read_ = 0;
  std::atomic<uint32_t> log_wait_fut_ = 0;  // 1 when the waiter has something to learn
};

}  // namespace kandrel
