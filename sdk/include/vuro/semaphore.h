// Vuro counting semaphores. All-zero is a semaphore with a count of 0.
#pragma once

#include <vuro/types.h>

typedef struct vuro_sem {
  uint32_t word;
} vuro_sem_t;

enum { VURO_SEM_MAX_COUNT = 0x7FFFFFFF };

// Starts the semaphore with a count of 1.
VURO_API void vuro_sem_init(vuro_sem_t* sem);

// Starts the semaphore with `count`, at most VURO_SEM_MAX_COUNT.
VURO_API void vuro_sem_init_count(vuro_sem_t* sem, uint32_t count);

VURO_API void vuro_sem_destroy(vuro_sem_t* sem);

// Raises the count. Answers VURO_EINVALID, and adds nothing, if it would pass VURO_SEM_MAX_COUNT.
VURO_API int vuro_sem_add(vuro_sem_t* sem, uint32_t amount);

// Waits until the count is above 0 and takes 1 off. Answers VURO_OK.
VURO_API int vuro_sem_down(vuro_sem_t* sem);

// As vuro_sem_down; answers VURO_OK or VURO_ETIMEDOUT. A time-out of 0 only tries.
VURO_API int vuro_sem_down_timed(vuro_sem_t* sem, uint64_t timeout_us);

VURO_API uint32_t vuro_sem_get_count(const vuro_sem_t* sem);
