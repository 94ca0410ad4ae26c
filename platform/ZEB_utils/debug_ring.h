// The debug ring: the last 64 KB of what error paths wrote with LOG_RING, kept for process dumps. The shell
// never reads it. A line is "file:line:microseconds text". Any thread may append; there is no lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace kandrel {

inline constexpr uint32_t kDebugRingSize = 64 * 1024;

// Dump tools look for these names.
extern "C" {
extern char gdbgbuf[kDebugRingSize];
extern std::atomic<uint32_t> gdbgbufix;    // bytes ever reserved
extern std::atomic<uint32_t> gdbgbuflast;  // the offset just past the line that was finished last
}

}  // namespace kandrel
