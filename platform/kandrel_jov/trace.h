// Trace mode: the road of a call marks its stages with short texts that go to the trace driver.
#pragma once

#include <atomic>

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_kandrel_jov();

// Non-zero in trace mode.
extern constinit std::atomic<uint32_t> penable;

void set_jov_tracing_mode(uint32_t mode);

// Sends the text whatever the mode, from any thread. It is lost when the driver is missing or refuses it.
void jov_log(const char* text);

inline void trace_stage(const char* text) {
  if (penable.load(std::memory_order_relaxed) != 0) jov_log(text);
}

}  // namespace kandrel
