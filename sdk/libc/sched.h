/* Scheduling. Priorities are set through <vuro/thread.h>. */
#pragma once

#include <features.h>

__BEGIN_C
int sched_yield(void);
__END_C
