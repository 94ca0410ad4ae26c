// The client's record of each compute-resource context.
#pragma once

#include <atomic>

#include "performance/tarsel/src/vtcm_manager.h"
#include "platform/base/mutex.h"

namespace kandrel {

// Writes a context's events into its owner's ring. The owner's threads and the callback thread record with
// and without the context's mutex, so it has a lock of its own, which a context without a ring never takes.
class Profiler {
 public:
  void attach(const compute_resource_attr& attr);

  // Nothing is written to the ring once this has returned.
  void detach();

  void start(uint32_t event) { record(event); }
  void end(uint32_t event) { record(event + 1); }

 private:
  void record(uint32_t event);

  Mutex mutex_;
  std::atomic<uint8_t*> ring_ = nullptr;
  uint16_t count_ = 0;
  uint16_t next_ = 0;
  uint64_t mask_ = 0;
};

// Records the start of a step, and its end at the end of the scope.
class [[nodiscard]] ProfiledStep {
 public:
  ProfiledStep(Profiler& profiler, uint32_t event) : profiler_(profiler), event_(event) {
    profiler_.start(event_);
  }
  ProfiledStep(const ProfiledStep&) = delete;
  ProfiledStep& operator=(const ProfiledStep&) = delete;
  ~ProfiledStep() { profiler_.end(event_); }

 private:
  Profiler& profiler_;
  uint32_t event_;
};

enum class RudLock : uint8_t { kNone, kWithMutex, kWithBusyPage };

struct AddressRange {
  uintptr_t start = 0;
  uint32_t length = 0;
};

// In ticks of the system counter.
struct PreemptionStatistics {
  std::atomic<uint32_t> count = 0;
  std::atomic<uint64_t> preempted = 0;
  std::atomic<uint64_t> overhead = 0;
  uint64_t copying = 0;
  uint64_t started = 0;  // the current preemption
};

// Changed only under `mutex`. What is atomic is also read without it.
struct ComputeContext {
  Mutex mutex;
  PiMutex critical_section;
  bool section_held = false;  // by the callback thread, from a preemption to the restore

  std::atomic<bool> ever_used = false;
  std::atomic<uint32_t> id = 0;
  std::atomic<bool> in_use = false;
  std::atomic<bool> allocated = false;  // it has taken its resources, even if they are preempted
  std::atomic<bool> preempted = false;
  uint32_t group = 0;

  compute_resource_release_callback release_callback = nullptr;
  void* client_context = nullptr;

  AddressRange reserved;
  AddressRange granted;
  std::atomic<uint32_t> reported_size = 0;  // no more than the caller's backup buffer holds
  AddressRange backup;
  void* own_backup_block = nullptr;  // behind `backup`, when the caller gave none

  std::atomic<RudLock> rud_lock = RudLock::kNone;
  std::atomic<uintptr_t> busy_page = 0;
  vuro_thread_t lock_holder = 0;

  PreemptionStatistics statistics;
  Profiler profiler;

  bool is_running_as(uint32_t context) const { return id == context && in_use && allocated; }

  // Calls the process's preemption callback, if there is one and the context has VTCM.
  void announce(uint32_t event) const;

  // Forgets that the context had its resources, and any preemption of them.
  void give_back();
};

// Null for an id that no context can have. A record is never freed, and may be free or another context's.
ComputeContext* crm_get_context(uint32_t id);

}  // namespace kandrel
