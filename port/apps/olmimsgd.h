// The two forms in which log lines reach the application.
//
// A record is one line, and the one input of the method of "olmimsgd_apps". The ring is a shared buffer whose
// last word is the write index. The rest holds the lines, each with its NUL, and wraps; nothing tells the
// writer what has been read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kandrel {

inline constexpr char kLogReceiverName[] = "olmimsgd_apps";
enum class LogReceiverMethod : uint32_t { kLog };

// The allocator flags of a log buffer, unless the application chooses others.
inline constexpr uint32_t kLogBufferIonFlags = 0x80000000;

// A notice of the sending thread itself is all zeros, but for a text that starts at `domain`.
struct [[gnu::packed]] msgd_log_record {
  int32_t level;
  uint16_t line;
  uint16_t thread;
  uint16_t process;
  char domain[6];
  char message[212];  // without the line's prefix
  char file[30];
};
static_assert(offsetof(msgd_log_record, message) == 16 && sizeof(msgd_log_record) == 258);

inline constexpr char kLogRecordDomain[] = "RUBO0";

using LogRingIndex = uint32_t;

}  // namespace kandrel
