// The Vuro condition variable, used with a plain mutex. All-zero is a valid one.
#pragma once

#include <vuro/mutex.h>

typedef struct vuro_cond {
  uint32_t sequence;
} vuro_cond_t;

VURO_API void vuro_cond_init(vuro_cond_t* cond);
VURO_API void vuro_cond_destroy(vuro_cond_t* cond);

// Releases `mutex`, which the caller holds, sleeps until a signal or broadcast, and locks it again.
VURO_API void vuro_cond_wait(vuro_cond_t* cond, vuro_mutex_t* mutex);

// As vuro_cond_wait; answers VURO_OK or VURO_ETIMEDOUT, and holds `mutex` either way.
VURO_API int vuro_cond_wait_timed(vuro_cond_t* cond, vuro_mutex_t* mutex, uint64_t timeout_us);

// Wakes at least one waiter, if there is any.
VURO_API void vuro_cond_signal(vuro_cond_t* cond);

VURO_API void vuro_cond_broadcast(vuro_cond_t* cond);
