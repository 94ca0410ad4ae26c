// What the shell logs, as a unit test sees it:
//
//   LogCapture log;
//   map_buffer(-1);
//   EXPECT_THAT(log.messages(), Contains(HasSubstr("map_buffer failed")));
#pragma once

#include <gmock/gmock.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/ZEB_utils/debug_ring.h"
#include "platform/ZEB_utils/logging.h"

namespace kandrel::test {

struct LogLine {
  int level;
  std::string file;
  int line;
  std::string text;     // with the prefix
  std::string message;  // without it
  uint32_t process_id;
  uint32_t thread_id;
};

// Collects the lines of all threads while it exists, in place of whatever hook its slot held. Make it after
// ZEB_utils has started, since that switches the runtime levels off, and let it outlive the threads that log.
class LogCapture {
 public:
  static constexpr uint32_t kAllRuntimeLevels = 0xffffffff;
  static constexpr uint32_t kNoRuntimeLevels = 0;

  explicit LogCapture(uint32_t runtime_mask = kAllRuntimeLevels, HookSlot slot = HookSlot::kApps)
      : slot_(slot) {
    EXPECT_EQ(ZEB_debug_hook_add(record, this, slot_), 0);
    previous_mask_ = runtime_log_mask.exchange(runtime_mask);
  }

  ~LogCapture() {
    runtime_log_mask = previous_mask_;
    ZEB_debug_hook_remove(record, this, slot_);
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<LogLine> lines() const {
    const std::lock_guard guard(mutex_);
    return lines_;
  }

  // The messages of one level, or of all.
  [[nodiscard]] std::vector<std::string> messages(int level = -1) const {
    std::vector<std::string> result;
    for (const LogLine& line : lines()) {
      if (level < 0 || line.level == level) result.push_back(line.message);
    }
    return result;
  }

  [[nodiscard]] bool contains(std::string_view part) const {
    for (const LogLine& line : lines()) {
      if (line.message.find(part) != std::string::npos) return true;
    }
    return false;
  }

  void clear() {
    const std::lock_guard guard(mutex_);
    lines_.clear();
  }

 private:
  static void record(void* ctx, int level, const char* file, int line, const char* text,
                     const char* /*format*/, va_list /*args*/, uint32_t process_id, uint32_t thread_id) {
    const std::string whole = text;
    const std::string message = whole.substr(whole.find(' ', whole.find("RUBO0")) + 1);
    auto& self = *static_cast<LogCapture*>(ctx);
    const std::lock_guard guard(self.mutex_);
    self.lines_.push_back({level, file != nullptr ? file : "", line, whole, message, process_id, thread_id});
  }

  HookSlot slot_;
  uint32_t previous_mask_ = 0;
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// The debug ring's current lap, up to the end of its newest line.
inline std::string debug_ring_text() { return {gdbgbuf, gdbgbuflast}; }

}  // namespace kandrel::test
