// The one record that stands for the user process. Whether it is exiting is kept in process_state.h.
#pragma once

#include <cstdint>

#include "platform/base/list.h"
#include "platform/base/mutex.h"
#include "platform/kandrel_process/reverse_call.h"
#include "platform/kandrel_process/src/shared_buffer.h"
#include "platform/kandrel_process/src/thread_groups.h"
#include "platform/kandrel_process/src/uthread.h"
#include "platform/perf/perf.h"
#include "platform/zox_portal/driver_call.h"

namespace kandrel {

inline constexpr uint32_t kDefaultStackSize = 16 * kKiB;

// What new dispatcher threads start with.
struct ThreadDefaults {
  uint32_t stack_size = kDefaultStackSize;
  uint32_t priority = VURO_PRIORITY_DEFAULT;
};

struct uprocess {
  // The invocation-queue driver and the kernel-memory driver; 0 while not open.
  std::atomic<int32_t> bix_handle = 0;
  int32_t kmem_handle = 0;

  kandrel_invoke_process* invoke_state = nullptr;

  PendingRequest pending_request;
  vuro_sem_t listener_sem{};  // one count for each published request, and one at exit

  // Guards the list, the announcements to the driver, the setting of `done`, and the defaults. The listener
  // needs it and a log line can become a reverse call, so nothing is logged under it while calls are served.
  Mutex mutex;
  Norve<uthread> threads;
  uthread thread0;  // the main thread's
  ThreadDefaults thread_defaults;

  // Set by the main thread before it serves the first call.
  LaunchItems launch;
  char name[kProcessNameSize] = {};
  uint32_t announce_word = 0;  // the driver's
  uint32_t priority_ceiling = 0;
  uint32_t max_threads = 0;
  Ceilings ceilings;  // of each thread group; empty when groups are off

  bool tg_enabled() const { return !ceilings.empty(); }

  // Sends a method to the invocation-queue driver.
  template <typename... Arguments>
  Status send(QueueMethod method, Arguments... arguments) const {
    return zox_invoke(bix_handle, method, arguments...);
  }
};

// Set before any dispatcher thread exists, and cleared after the last has gone.
extern constinit uprocess* gproc;

// The platform's thread-group configuration.
extern constinit uint32_t g_num_tg;
extern constinit bool g_sys_unsigned_tg_enable;

// Microseconds spent serving calls, and waiting for them.
extern constinit PerfSlot perf_dispatch;
extern constinit PerfSlot perf_getmsg;

// Takes a handle out of the portal's table and closes it.
void close_driver(int32_t handle);

// The record of the calling thread. When it is no dispatcher thread, a record that `thread` already names
// stays, and without one the answer is OBU_ENORECORD.
Status kandrel_process_get_current_thread(uprocess& process, uthread*& thread);

// Marks the process exiting and tells every dispatcher thread but the main one to stop.
void current_process_threads_exit(uprocess& process);

// On the main thread: ends the creation helper, disables the worker pool and destroys every thread.
void kandrel_uprocess_destroy_threads(uprocess& process);

// Marks the process exiting and tells the driver that it has crashed.
void kandrel_uprocess_exception();

// Completes the request with OBU_EEXITING and wakes its caller.
void abort_reverse_call(listener_request& request);

// With `enable`, has the kernel told of every library that is loaded or unloaded.
void kandrel_set_debug_params(bool enable);

}  // namespace kandrel
