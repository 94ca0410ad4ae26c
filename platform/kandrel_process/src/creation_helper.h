// The creation helper makes dispatcher threads, so that the thread which noticed the need can go on serving.
//
// It is one job that occupies a worker of the pool for the life of the process. The main thread starts and
// stops it, and any dispatcher thread may post. Its mutex is innermost.
#pragma once

#include "platform/kandrel_process/src/uthread.h"

namespace kandrel {

Status kandrel_uthread_helper_init();

// Asks for a thread and returns at once; the helper reports the outcome to the driver. OBU_ENOTPOSTED when
// the helper has ended or 32 requests are pending.
Status kandrel_uthread_helper_post(uprocess& process, const ThreadRequest& request);

// Lets the helper end once it has worked off the pending requests.
void kandrel_uthread_helper_stop();

// Stops the helper and waits for it. Does nothing unless it was started.
void kandrel_uthread_helper_deinit();

}  // namespace kandrel
