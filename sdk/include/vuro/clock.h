// Vuro clocks: the system counter, the cycle counter and sleeping.
#pragma once

#include <vuro/types.h>

enum { VURO_SYSCLOCK_HZ = 19200000 };

// The system counter. It never goes back, and the application processor sees the same one.
VURO_API uint64_t vuro_sysclock_get_hw_ticks(void);

// The processor cycles that the core has run.
VURO_API uint64_t vuro_get_core_pcycles(void);

// Sleeps for at least `duration_us`. Answers VURO_OK.
VURO_API int vuro_timer_sleep(uint64_t duration_us);
