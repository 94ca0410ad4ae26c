// Raising Vuro exceptions.
#pragma once

#include <vuro/types.h>

// Stops the calling thread for good and hands the exception to the process's handler, which reports
// the crash and ends the process.
VURO_API VURO_NORETURN void vuro_exception_raise_nonfatal(int code);

// Ends the process as a failure of the whole system, without asking the handler.
VURO_API VURO_NORETURN void vuro_exception_raise_fatal(void);
