// Why the process is about to crash itself. A thread records this just before it raises an exception, and the
// exception handler puts it into the crash report.
#pragma once

#include "port/vuro.h"

namespace kandrel {

struct ExceptionInfo {
  vuro_thread_t thread;  // 0 until a reason has been recorded
  char reason[150];
};

// Replaces the record; a longer text is cut.
void kandrel_update_exception_info(const char* reason, vuro_thread_t thread);

ExceptionInfo last_exception_info();

}  // namespace kandrel
