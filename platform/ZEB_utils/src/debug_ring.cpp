#include "platform/ZEB_utils/debug_ring.h"

#include <algorithm>
#include <cstdarg>

#include "platform/ZEB_utils/logging.h"
#include "platform/ZEB_utils/src/log_line.h"
#include "platform/base/log.h"
#include "platform/base/time.h"
#include "platform/std/format.h"
#include "port/vuro.h"

namespace kandrel {

char gdbgbuf[kDebugRingSize];
constinit std::atomic<uint32_t> gdbgbufix = 0;
constinit std::atomic<uint32_t> gdbgbuflast = 0;

namespace {

// A line of more than half the ring might fall across its end at every try.
constexpr uint32_t kMaxLineLength = kDebugRingSize / 2;

// Returns the offset of `length` bytes that are the caller's alone. A stretch that falls across the end is
// given up; its part at the start is blanked, since it holds torn text of the previous lap.
uint32_t reserve(uint32_t length) {
  for (;;) {
    const uint32_t offset = gdbgbufix.fetch_add(length) % kDebugRingSize;
    if (offset + length <= kDebugRingSize) return offset;
    std::fill_n(gdbgbuf, offset + length - kDebugRingSize, '\n');
  }
}

[[gnu::format(printf, 3, 0)]] void append(const char* file, int line, const char* format, va_list args) {
  const unsigned long long now = now_us();
  // No terminator: the byte after the line belongs to the next writer. It runs twice, to measure and to
  // write, and takes its own copy of the arguments each time.
  const auto print = [&](char* place, uint32_t room) {
    BufBound out;
    BufBound_Init(&out, place, static_cast<int>(room));
    BufBound_Printf(&out, "%s:%d:%llu ", get_filename_from_path(file), line, now);
    va_list own_args;
    va_copy(own_args, args);
    BufBound_VPrintf(&out, format, own_args);
    va_end(own_args);
    return static_cast<uint32_t>(BufBound_Wrote(&out));
  };

  const uint32_t length = std::min(print(nullptr, 0), kMaxLineLength);
  const uint32_t offset = reserve(length);
  print(&gdbgbuf[offset], length);
  vuro_mem_cache_clean(reinterpret_cast<uintptr_t>(&gdbgbuf[offset]), kDebugRingSize - offset,
                       VURO_CACHE_CLEAN_INVALIDATE, VURO_CACHE_DATA);
  gdbgbuflast = offset + length;
}

}  // namespace

void ring_append(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append(file, line, format, args);
  va_end(args);
}

void ring_and_log(int level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list ring_args;
  va_copy(ring_args, args);
  append(file, line, format, ring_args);
  va_end(ring_args);
  ZEB_debug_format(LogEntry::kRuntime, level, file, line, format, args);
  va_end(args);
}

}  // namespace kandrel
