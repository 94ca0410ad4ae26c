// The process object and its dispatcher threads, the platform library "kandrel_uprocess".
//
// One dispatcher thread stands for each calling thread of the application. The main thread is the first; the
// others are made by a helper job on the worker pool when a call arrives that has no thread yet.
//
// Any thread may call what is declared here, unless it says otherwise. The process mutex is taken before the
// heaps' locks and is never held across a join or a wait for a message.
#pragma once

#include <cstdint>

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_kandrel_uprocess();

// On the main thread, once the libraries are up: announces the process, serves calls until it ends, and takes
// every thread down. Answers the error that stopped the start, or 0.
Status kandrel_uprocess_dispatchu();

// After a failed start no listener will come. Marks the process exiting and fails the reverse calls of the
// threads that run already, so that they can be waited for. Does nothing unless the process is running.
void kandrel_uprocess_end_reverse_calls();

// OBU_ENULL without a process object, OBU_ENOTOPEN while the driver is not open.
Status kandrel_get_kmem_handle(int32_t* handle);

// A user process never moves into the content-protected zone.
constexpr bool kandrel_uprocess_not_in_cpz() { return true; }

// Sets the defaults of dispatcher threads that are made later. A stack size of 16384 and a priority of 192
// mean "as it is", and a priority is capped at the process's ceiling.
Status ZEB_set_thread_params(uint32_t stack_size, uint32_t priority);

// What the kernel is told about modules: nothing, their opening and closing, or every method too.
enum : int32_t { kQosOff = -1, kQosModulesOnly = 0, kQosEveryMethod = 1 };
void ZEB_proc_adaptive_qos(int32_t mode);

// Stores 1 when the application wants diagnostic log packets, else 0.
void check_log_packet_attr_status(uint32_t* enabled);

// Hands the runtime linker's state log to the platform driver.
Status kandrel_debug_user_state_log();

// The priorities that the calling thread's group has to itself. OBU_EMALFORMED without thread groups.
Status kandrel_get_exclusive_prio_range(uint32_t* ceiling, uint32_t* floor);

// The libraries that the application has named as its own; null when it has named none.
const char* const* get_custom_dsp_path_libs(uint32_t* count);

}  // namespace kandrel
