// The legacy mode and its thread "msgd". It runs at most once in the life of the process.
#pragma once

#include <atomic>
#include <span>

#include "platform/base/mutex.h"
#include "platform/base/status.h"
#include "port/apps/olmimsgd.h"

namespace kandrel {

class LegacyMode {
 public:
  // Stores the application's address of the buffer. Does nothing when it has been started before.
  Status start(int32_t heapid, uint32_t ion_flags, uint32_t size, uint32_t& vapps);

  // Sends what is waiting, within a limit. Does nothing unless it was started; OBU_ENULL for a repeat.
  Status stop();

  // Answers why the record was dropped.
  Status enqueue(const msgd_log_record& record);

  // Waits until "msgd" has sent the records that wait now, for at most `bound_us`: not at all where no slot
  // could come free, and no longer once the mode stops or the process begins to exit.
  void flush(uint64_t bound_us);

  bool active() const { return phase_ == Phase::kRunning; }
  bool runs_on(vuro_thread_t thread) const { return thread == thread_; }

 private:
  enum class Phase : uint8_t { kAbsent, kStarting, kRunning, kStopped };

  Status map_slots(int32_t heapid, uint32_t ion_flags, uint32_t size, uint32_t& vapps);
  Status launch_logging_thread();
  void log_message_worker();
  const msgd_log_record* await_record();
  void release_record();
  bool may_wait_for_slot() const;

  // Written only by the one thread that starts or stops the mode.
  std::span<msgd_log_record> slots_;
  uint32_t buffer_size_ = 0;
  vuro_thread_t thread_ = 0;  // 0 when it could not be started
  void* stack_ = nullptr;

  Mutex mutex_;
  Condition slot_filled_;
  Condition slot_freed_;
  Condition record_sent_;                      // for those that flush
  std::atomic<Phase> phase_ = Phase::kAbsent;  // leaves kRunning only under the mutex
  uint32_t oldest_ = 0;                        // the filled slots follow each other from here, and wrap
  uint32_t filled_ = 0;                        // counts the one that is being sent
  uint64_t sent_ = 0;                          // every record that has left its slot
  uint32_t flushing_ = 0;                      // threads in `flush`
};

}  // namespace kandrel
