// The other side of the platform driver: where its reports go, and what it holds for the process.
#pragma once

#include <kandrel/power.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "host/link/messages.h"

namespace kandrel::host {

struct DiagLine {
  int level;
  std::string_view file;
  int line;
  std::string_view text;  // with its prefix
  uint32_t process_id;
  uint32_t thread_id;
  uint32_t pd_type;
};

// A sink runs on the shell's calling thread, on several at once, and never logs through the shell. The views
// last only for the call. During a crash other threads may have stopped with their locks held.
using DiagSink = void (*)(const DiagLine& line);
using ReportSink = void (*)(ProcessReport kind, std::string_view text);

// Without a sink, lines are dropped and reports go to standard error.
void set_diag_sink(DiagSink sink);
void set_report_sink(ReportSink sink);

// The ring that the process writes its timeline into. Set it before the shell starts; at first there is none.
void set_timeline_buffer(std::span<uint8_t> ring);

// What stands on one context: the latest request of each type.
struct StandingVote {
  std::string voter;
  std::map<uint8_t, power_request_record> requests;
};

// By the context that the driver sees.
std::map<uint32_t, StandingVote> standing_votes();

// What the process has called itself through the process-information driver; empty until then.
std::string announced_process_name();

// The UP decisions less the DOWN decisions that a context has sent to the system monitor.
int deadline_clock_steps(uint32_t context);

}  // namespace kandrel::host
