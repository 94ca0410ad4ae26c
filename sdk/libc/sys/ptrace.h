/* The process-trace service. */
#pragma once

#include <features.h>
#include <vuro/process.h>

__BEGIN_C
/* Another name for vuro_process_trace. */
int ptrace(uint32_t request, uint32_t process, void* address, void* data);
__END_C
