// The calling process as Vuro sees it.
#pragma once

#include <vuro/types.h>

// The process id: small and never 0.
VURO_API int vuro_process_get_id(void);

// The number of threads that have not ended; negative on failure.
VURO_API int vuro_process_get_thread_count(void);

// Ends the process at once, whatever its other threads are doing.
VURO_API VURO_NORETURN void vuro_process_exit(int status);

// Stores the architecture version word, whose low byte names the architecture.
VURO_API int vuro_sysenv_get_arch_version(uint32_t* version);

// Requests of vuro_process_trace.
enum {
  VURO_TRACE_WAIT_FOR_DEBUGGER = 0,  // returns when a debugger has attached
  VURO_TRACE_MAY_DEBUG = 500,
};

// The process-trace service, `ptrace` to a hosted library. Answers VURO_OK, VURO_EDENIED when the
// process may not be debugged, or VURO_EUNSUPPORTED for an unknown request.
VURO_API int vuro_process_trace(uint32_t request, uint32_t process, void* address, void* data);
