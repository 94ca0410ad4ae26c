// A running process whose driver calls and log lines are recorded.
#pragma once

#include <gmock/gmock.h>

#include <cstring>
#include <map>

#include "host/drivers/driver.h"
#include "host/drivers/platform_control.h"
#include "platform/ZEB_utils/panic.h"
#include "platform/base/bounds.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_process/process_state.h"
#include "tests/support/driver_journal.h"
#include "tests/support/full_heap.h"
#include "tests/support/log_capture.h"

namespace kandrel::test {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using Words = std::vector<uint32_t>;
using ByteVector = std::vector<uint8_t>;

inline constexpr char kPlatform[] = "PLATFORM_ZOX_DRIVER";
inline constexpr uint32_t kOpen = 2;

constexpr Status code(uint32_t bits) { return static_cast<Status>(bits); }

// What the driver read behind a word.
inline Words record_words(const JournalEntry& call, size_t word) {
  const ByteVector& bytes = call.inputs.at(word);
  Words words(bytes.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// The 120 bytes of a power request: zeros, but for those given by offset.
inline ByteVector request_bytes(const std::map<size_t, uint8_t>& set) {
  ByteVector bytes(120);
  for (const auto& [offset, value] : set) bytes.at(offset) = value;
  return bytes;
}

inline power_request_record request_of(const std::map<size_t, uint8_t>& set) {
  return *read_at<power_request_record>(request_bytes(set), 0);
}

inline uint32_t heap_in_use() { return mem_heap_used(&threadStackPool.core) + mem_heap_used(&rpcHeap); }

class PlatformFixture : public testing::Test {
 protected:
  PlatformFixture() { mark_process_created(); }

  static void refuse(uint32_t method, Status result = -1, uint32_t times = DriverFault::kAlways) {
    host::inject_fault({kPlatform, method, result, times});
  }

  // From here on, a panic check on `listed` ends the test.
  static void crash_on(uint32_t listed) { olmi_current_process1_panic_err_codes(0, &listed, 1); }

  std::vector<JournalEntry> sent(uint32_t method) const { return journal.calls(kPlatform, method); }
  JournalEntry last(uint32_t method) const { return sent(method).at(sent(method).size() - 1); }

  DriverJournal journal;
  LogCapture log;
};

}  // namespace kandrel::test
