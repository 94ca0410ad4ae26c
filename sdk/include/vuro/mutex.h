// Vuro mutexes: plain, priority-inheritance and recursive.
//
// All-zero is an unlocked mutex of every kind, so a static one needs no call to initialise it.
// Initialising a mutex again resets it: whoever held it no longer does, and a waiter gets it.
// Only the holder can unlock; anybody else gets VURO_ENOTOWNER and changes nothing.
// A try answers VURO_OK or VURO_EBUSY, a timed lock VURO_OK or VURO_ETIMEDOUT.
#pragma once

#include <vuro/types.h>

typedef struct vuro_mutex {
  uint32_t word;
} vuro_mutex_t;

// The plain mutex. A holder that locks it again waits for itself.
VURO_API void vuro_mutex_init(vuro_mutex_t* mutex);
VURO_API void vuro_mutex_destroy(vuro_mutex_t* mutex);
VURO_API void vuro_mutex_lock(vuro_mutex_t* mutex);
VURO_API int vuro_mutex_try_lock(vuro_mutex_t* mutex);
VURO_API int vuro_mutex_lock_timed(vuro_mutex_t* mutex, uint64_t timeout_us);
VURO_API int vuro_mutex_unlock(vuro_mutex_t* mutex);

typedef struct vuro_pimutex {
  vuro_mutex_t base;
} vuro_pimutex_t;

// As the plain mutex, but its holder is scheduled as urgently as its most urgent waiter.
VURO_API void vuro_pimutex_init(vuro_pimutex_t* mutex);
VURO_API void vuro_pimutex_destroy(vuro_pimutex_t* mutex);
VURO_API void vuro_pimutex_lock(vuro_pimutex_t* mutex);
VURO_API int vuro_pimutex_try_lock(vuro_pimutex_t* mutex);
VURO_API int vuro_pimutex_lock_timed(vuro_pimutex_t* mutex, uint64_t timeout_us);
VURO_API int vuro_pimutex_unlock(vuro_pimutex_t* mutex);

typedef struct vuro_rmutex {
  vuro_mutex_t base;
  uint32_t depth;
} vuro_rmutex_t;

// The recursive mutex: its holder may lock it again, and unlocks it as often.
VURO_API void vuro_rmutex_init(vuro_rmutex_t* mutex);
VURO_API void vuro_rmutex_destroy(vuro_rmutex_t* mutex);
VURO_API void vuro_rmutex_lock(vuro_rmutex_t* mutex);
VURO_API int vuro_rmutex_try_lock(vuro_rmutex_t* mutex);
VURO_API int vuro_rmutex_lock_timed(vuro_rmutex_t* mutex, uint64_t timeout_us);
VURO_API int vuro_rmutex_unlock(vuro_rmutex_t* mutex);
