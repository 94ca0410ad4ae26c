/* Unnamed POSIX semaphores, for the threads of this process. A failure answers -1 and sets errno. */
#pragma once

#include <features.h>
#include <time.h>
#include <vuro/semaphore.h>

typedef vuro_sem_t sem_t;

__BEGIN_C

/* `shared` must be 0. */
int sem_init(sem_t* sem, int shared, unsigned count);
int sem_destroy(sem_t* sem);
int sem_post(sem_t* sem);
int sem_wait(sem_t* sem);
int sem_trywait(sem_t* sem);
/* `deadline` is a time of CLOCK_REALTIME. */
int sem_timedwait(sem_t* sem, const struct timespec* deadline);
int sem_getvalue(sem_t* sem, int* count);

__END_C
