// What the parts of host/vuro need of each other when a thread or the process starts and ends.
#pragma once

#include "host/vuro/process_control.h"

namespace kandrel::host {

// Turns the faults of all threads into Vuro exceptions from now on.
void catch_faults();

// The alternate stack on which the calling thread's faults are caught, stack overflows included.
void provide_fault_stack();
void release_fault_stack();

// Hands the calling thread's values to the destructors of their keys.
void run_tls_destructors();

// Frees the calling thread's thread-local variables of loaded libraries.
void release_tls_blocks();

[[noreturn]] void end_process(ProcessEnd end, int status);

}  // namespace kandrel::host
