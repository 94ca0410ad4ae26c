// What travels over the socket: events from the shell process, and requests from the application.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "host/link/journal.h"

namespace kandrel {

// A line that the shell or a hosted library has written to the diagnostic log.
struct LogLine {
  int32_t level = 0;  // as <kandrel/log.h> has them: 2 high, 3 error, 4 fatal, 16 to 19 a runtime level
  std::string file;   // the writer's source file, as its build named it
  int32_t line = 0;
  // Begins with the writer's prefix, such as "0009:07: RUBO0:[DS]: ": its thread and process in hex, and
  // the kind of process once that is known; a line forwarded as a record has none. Never ends in a line
  // break, even where the writer put one.
  std::string text;
  uint32_t thread = 0;  // RTOS id of the writer
};
KANDREL_RECORD(LogLine, level, file, line, text, thread)

// A log line's text without the line breaks at its end.
inline std::string without_line_break(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return std::string(text);
}

// The longer texts that the shell hands to the platform.
enum class ProcessReport : uint8_t { kCrashSignature, kCrashInfo, kStateLog };

namespace link {

struct Report {
  ProcessReport kind = ProcessReport::kCrashSignature;
  std::string text;
};
KANDREL_RECORD(Report, kind, text)

// The process has started, or has carried out a request.
struct Done {
  int32_t result = 0;  // what the request answered; a start and most requests answer 0
};
KANDREL_RECORD(Done, result)

using Event = std::variant<Done, LogLine, Report, JournalEntry>;

struct ClearFaults {};
struct AnnounceDebugger {};
struct RefuseThread {
  int32_t skip = 0;
};
KANDREL_RECORD(RefuseThread, skip)

// The application wants these pages back from an fd, or from none (-1). The shell answers OBU_EMAPREFS, and
// keeps them mapped, while it still maps any of them itself: for an fd, through a mapping of that fd or a
// call in flight that brought it; for none, through anything at all, whatever fd it came by, or a pool that
// holds them.
struct DropMappings {
  int32_t fd = -1;
  uint64_t address = 0;  // physical
  uint64_t size = 0;
};
KANDREL_RECORD(DropMappings, fd, address, size)

using Request = std::variant<DropMappings, DriverFault, ClearFaults, RefuseThread, AnnounceDebugger>;

// For std::visit.
template <typename... Cases>
struct Match : Cases... {
  using Cases::operator()...;
};
template <typename... Cases>
Match(Cases...) -> Match<Cases...>;

}  // namespace link
}  // namespace kandrel
