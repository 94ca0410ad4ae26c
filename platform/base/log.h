// The shell's log macros. The compiler checks each format, and a runtime line that is switched off costs one
// mask test: its arguments are not evaluated. The logging core and the debug ring are in ZEB_utils.
#pragma once

#include <kandrel/log.h>

#include <atomic>
#include <cstdint>

namespace kandrel {

// Bit n is set while runtime level n is delivered.
extern constinit std::atomic<uint32_t> runtime_log_mask;

inline bool runtime_level_on(int level) {
  constexpr int kLevelBits = 0x7f;
  constexpr int kRuntimeLevels = 32;
  const int bit = level & kLevelBits;
  return bit < kRuntimeLevels && (runtime_log_mask.load(std::memory_order_relaxed) >> bit & 1) != 0;
}

// Appends a line to the debug ring. Takes no lock and allocates nothing.
[[gnu::format(printf, 3, 4)]] void ring_append(const char* file, int line, const char* format, ...);

// Appends a line to the debug ring and logs it at a runtime level.
[[gnu::format(printf, 4, 5)]] void ring_and_log(int level, const char* file, int line, const char* format,
                                                ...);

}  // namespace kandrel

#define LOG_HIGH(...) ZEB_debug_v2(ZEB_LOG_HIGH, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) ZEB_debug_v2(ZEB_LOG_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_FATAL(...) ZEB_debug_v2(ZEB_LOG_FATAL, __FILE__, __LINE__, __VA_ARGS__)

#define LOG_RUNTIME(level, ...) \
  (::kandrel::runtime_level_on(level) ? ZEB_debug_runtime(level, __FILE__, __LINE__, __VA_ARGS__) : void())

// Runtime levels 16 to 19.
#define TRACE_LOW(...) LOG_RUNTIME(ZEB_LOG_RUNTIME_LOW, __VA_ARGS__)
#define TRACE_MEDIUM(...) LOG_RUNTIME(ZEB_LOG_RUNTIME_MEDIUM, __VA_ARGS__)
#define TRACE_HIGH(...) LOG_RUNTIME(ZEB_LOG_RUNTIME_HIGH, __VA_ARGS__)
#define TRACE_ERROR(...) LOG_RUNTIME(ZEB_LOG_RUNTIME_ERROR, __VA_ARGS__)

// The mapping services trace at the level of the high lines, but only when the application asks.
#define TRACE_MAPPING(...) LOG_RUNTIME(ZEB_LOG_HIGH, __VA_ARGS__)

#define LOG_RING(...) ::kandrel::ring_append(__FILE__, __LINE__, __VA_ARGS__)

// Always into the ring, and to the application alone when runtime level 18 is on.
#define LOG_RING_AND_APPS(...) \
  ::kandrel::ring_and_log(int{ZEB_LOG_RUNTIME_HIGH} | ZEB_LOG_TO_APPS, __FILE__, __LINE__, __VA_ARGS__)
