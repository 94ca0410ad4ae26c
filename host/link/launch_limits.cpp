#include "host/link/launch_limits.h"

#include <algorithm>
#include <array>

namespace kandrel::link {
namespace {

using std::chrono::milliseconds;

struct Range {
  uint64_t least;
  uint64_t most;
};

// Only 1, which has no groups, and the counts of the tables of priority ceilings, whose first and last groups
// have the same ceiling; the shell stops at once on any other count.
constexpr std::array<uint32_t, 3> kThreadGroups = {1, 8, 12};

// Before its first call the shell may run its main thread, the exception handler, the loader of the OEM
// configuration, three heap collectors, the use-after-free monitor, six workers of its pool (four, and one
// more for each of a signature check and a relocation that wait for it) and the listener's dispatcher thread.
// A worker that has ended holds its record until it is joined, and each calling thread needs one more.
constexpr Range kThreads = {16, UINT32_MAX};

// The heap is the RTOS heap of 1 MB for the shell's own and the framework's heaps, and the user heap of at
// least two 16-byte blocks. It is mapped whole, into an address space of 4 GB that also holds up to 1 GB of
// physical memory, the shell and its threads.
constexpr Range kHeapSize = {(1 << 20) + 32, 1 << 30};

// A stop takes the shell some milliseconds: it answers the exit, ends every thread and stops its libraries,
// and on a busy machine that can take ten times as long. A grace is waited for in microseconds, and slept for
// in whole seconds, which a 32-bit host counts in 32 bits.
constexpr milliseconds kLongestGrace = std::chrono::seconds(INT32_MAX);
constexpr milliseconds kShortestEndGrace{100};

std::string outside(const char* field, int64_t value, Range range, const char* unit = "") {
  return std::string(field) + " of " + std::to_string(value) + unit + " lies outside " +
         std::to_string(range.least) + " to " + std::to_string(range.most) + unit;
}

bool within(uint64_t value, Range range) { return value >= range.least && value <= range.most; }

std::optional<std::string> unusable_grace(const char* field, milliseconds grace, milliseconds shortest) {
  if (grace >= shortest && grace <= kLongestGrace) return std::nullopt;
  const Range range = {static_cast<uint64_t>(shortest.count()), static_cast<uint64_t>(kLongestGrace.count())};
  return outside(field, grace.count(), range, " ms");
}

}  // namespace

std::optional<std::string> unusable_field(const LaunchSettings& settings) {
  if (std::ranges::find(kThreadGroups, settings.thread_groups) == kThreadGroups.end()) {
    return "thread_groups of " + std::to_string(settings.thread_groups) + " is none of " +
           std::to_string(kThreadGroups[0]) + ", " + std::to_string(kThreadGroups[1]) + " and " +
           std::to_string(kThreadGroups[2]);
  }
  if (!within(settings.max_threads, kThreads)) return outside("max_threads", settings.max_threads, kThreads);
  if (!within(settings.process.heap_size, kHeapSize)) {
    return outside("process.heap_size", settings.process.heap_size, kHeapSize);
  }
  if (auto why = unusable_grace("process.fault_grace", settings.process.fault_grace, milliseconds(0)))
    return why;
  return unusable_grace("end_grace", settings.end_grace, kShortestEndGrace);
}

}  // namespace kandrel::link
