// Log forwarding, the platform library "olmimsgd": takes the lines of the first hook slot to the application,
// which chooses one of two modes (port/apps/olmimsgd.h).
//
// In the ring mode a line is appended to a shared buffer. In the legacy mode it waits in a slot until the
// thread "msgd" sends it by reverse call; when no slot is free, the thread that logs waits too. Each mode has
// one mutex, which is innermost and is never held across a reverse call, a log line or the panic check.
#pragma once

#include "platform/platform_libs/platform_libs.h"
#include "port/vuro.h"

namespace kandrel {

platform_lib_desc* _pl_olmimsgd();

// Ends the ring mode if that is active, and otherwise the legacy mode: that waits for "msgd", so somebody
// must still answer its reverse calls or have failed them. OBU_ENULL when the legacy mode has ended before.
Status olmimsgd_olmi_deinit();

// Waits until "msgd" has sent the records that wait now, but a second at most, and not at all where it could
// not: without "msgd", on a thread that it needs, or once the process is exiting. The ring needs no wait.
void olmimsgd_flush();

// Whether it is "msgd", which cannot be waited for once it has faulted.
bool olmimsgd_runs_on(vuro_thread_t thread);

// The levels that pass into the ring. OBU_EEXITING when neither mode runs, OBU_ENOHOOK without a ring, and
// OBU_ENOTFOUND when no level passes.
Status olmimsgd_get_filter(uint32_t* filter);

// Appends a finished line to the ring, whatever its level.
void olmimsgd_ZEB_debug_hook_v2(int level, const char* file, int line, const char* text);

}  // namespace kandrel
