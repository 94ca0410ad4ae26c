// The road of one log line, from an entry point to the hooks.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>

#include "platform/ZEB_utils/logging.h"

namespace kandrel {

struct HookRecord {
  debug_hook fn;
  void* ctx;
};

// Indexed by HookSlot.
extern constinit std::array<std::atomic<HookRecord*>, 3> hooks;

enum class LogEntry { kLegacy, kCompileTime, kRuntime };

// Formats and delivers a line, unless it is a runtime line that the mask or the filters keep out. Leaves
// `args` unconsumed.
[[gnu::format(printf, 5, 0)]] void ZEB_debug_format(LogEntry entry, int level, const char* file, int line,
                                                    const char* format, va_list args);

}  // namespace kandrel
