// Collects the driver calls that a unit test's process makes while the object lives.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/drivers/dispatch.h"

namespace kandrel::test {

class DriverJournal {
 public:
  DriverJournal() {
    host::set_journal([this](const JournalEntry& entry) {
      const std::lock_guard guard(mutex_);
      entries_.push_back(entry);
      grown_.notify_all();
    });
  }
  ~DriverJournal() { host::set_journal(nullptr); }

  std::vector<JournalEntry> all() const {
    const std::lock_guard guard(mutex_);
    return entries_;
  }

  // Waits until there are at least `count` of them.
  std::vector<JournalEntry> calls(std::string_view device, uint32_t method, size_t count = 0) const {
    std::vector<JournalEntry> found;
    std::unique_lock lock(mutex_);
    grown_.wait(lock, [&] {
      found.clear();
      for (const JournalEntry& entry : entries_) {
        if (entry.device == device && entry.method == method) found.push_back(entry);
      }
      return found.size() >= count;
    });
    return found;
  }

  void clear() {
    const std::lock_guard guard(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  std::vector<JournalEntry> entries_;
};

}  // namespace kandrel::test
