// Vuro futexes: sleeping on an aligned 32-bit word (plain or atomic) of this process.
#pragma once

#include <vuro/types.h>

enum { VURO_FUTEX_WAKE_ALL = 0x7FFFFFFF };

// Answers VURO_OK at once if `*word` is not `expected`; otherwise sleeps until a wake on `word`.
// It never returns for any other reason.
VURO_API int vuro_futex_wait(const volatile void* word, uint32_t expected);

// As vuro_futex_wait, but answers VURO_ECANCELLED when the system cancels the thread's wait.
VURO_API int vuro_futex_wait_cancellable(const volatile void* word, uint32_t expected);

// Wakes up to `count` waiters, the oldest first, and answers how many. `word` is not accessed.
VURO_API int vuro_futex_wake(const volatile void* word, int count);
