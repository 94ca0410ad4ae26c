// What the process is given at launch, and how the host layer learns of its end.
#pragma once

#include "host/link/process_settings.h"

namespace kandrel::host {

// Change a setting only while no other thread can be reading it.
ProcessSettings& process_settings();

// Ends the wait of VURO_TRACE_WAIT_FOR_DEBUGGER, now or in advance. A debugger can call it.
void announce_debugger();

enum class ProcessEnd {
  kExit,            // vuro_process_exit, with its status
  kFatalException,  // vuro_exception_raise_fatal, with kFatalExceptionStatus
  kUnhandledFault,  // nobody collected it, or the handler itself faulted; the process aborts
};

inline constexpr int kFatalExceptionStatus = 70;

// Called once, on the thread that ends the process. That may be a signal handler, and other threads
// may have stopped with locks held, so the hook takes none. Static destructors never run.
using ExitHook = void (*)(ProcessEnd end, int status);
void set_exit_hook(ExitHook hook);

}  // namespace kandrel::host
