/* POSIX threads, mutexes, conditions and keys. Each call answers 0 or a code of <errno.h>.
 *
 * They are Vuro threads: a pthread_t is a vuro_thread_t, and any thread may use any of these calls. None can
 * be cancelled. A library must join its threads and delete its keys before it is unloaded. */
#pragma once

#include <features.h>
#include <kandrel/posix_types.h>
#include <sched.h>
#include <time.h>
#include <vuro/thread.h>
#include <vuro/tls.h>

typedef vuro_thread_t pthread_t;
typedef vuro_tls_key_t pthread_key_t;
typedef kandrel_thread_attr pthread_attr_t;
typedef kandrel_once pthread_once_t;
typedef kandrel_mutex pthread_mutex_t;
typedef kandrel_mutex_attr pthread_mutexattr_t;
typedef kandrel_cond pthread_cond_t;
typedef kandrel_cond_attr pthread_condattr_t;

#define PTHREAD_CREATE_JOINABLE KANDREL_THREAD_JOINABLE
#define PTHREAD_CREATE_DETACHED KANDREL_THREAD_DETACHED
#define PTHREAD_MUTEX_DEFAULT KANDREL_MUTEX_NORMAL
#define PTHREAD_MUTEX_NORMAL KANDREL_MUTEX_NORMAL
#define PTHREAD_MUTEX_RECURSIVE KANDREL_MUTEX_RECURSIVE
#define PTHREAD_MUTEX_ERRORCHECK KANDREL_MUTEX_ERRORCHECK

/* clang-format off */
#define PTHREAD_ONCE_INIT {{0}, 0}
#define PTHREAD_MUTEX_INITIALIZER {KANDREL_MUTEX_NORMAL, {0}, 0, 0}
#define PTHREAD_COND_INITIALIZER {CLOCK_REALTIME, {0}}
/* clang-format on */

__BEGIN_C

/* By default a thread is joinable and has 16 KB of stack. */
int pthread_attr_init(pthread_attr_t* attr);
int pthread_attr_destroy(pthread_attr_t* attr);
int pthread_attr_setstacksize(pthread_attr_t* attr, size_t size);
int pthread_attr_getstacksize(const pthread_attr_t* attr, size_t* size);
int pthread_attr_setdetachstate(pthread_attr_t* attr, int state);
int pthread_attr_getdetachstate(const pthread_attr_t* attr, int* state);

/* The thread gets the caller's priority. */
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*), void* argument);
/* Both answer ESRCH for a thread that is unknown, detached or joined already. */
int pthread_join(pthread_t thread, void** result);
int pthread_detach(pthread_t thread);
/* The stack is not unwound. Destructors of keys and of thread-local objects do run. */
__attribute__((noreturn)) void pthread_exit(void* result);
pthread_t pthread_self(void);
int pthread_equal(pthread_t one, pthread_t other);
int pthread_once(pthread_once_t* once, void (*routine)(void));

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*));
int pthread_key_delete(pthread_key_t key);
int pthread_setspecific(pthread_key_t key, const void* value);
void* pthread_getspecific(pthread_key_t key);

int pthread_mutexattr_init(pthread_mutexattr_t* attr);
int pthread_mutexattr_destroy(pthread_mutexattr_t* attr);
int pthread_mutexattr_settype(pthread_mutexattr_t* attr, int type);
int pthread_mutexattr_gettype(const pthread_mutexattr_t* attr, int* type);

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr);
/* Answers EBUSY while the mutex is held. */
int pthread_mutex_destroy(pthread_mutex_t* mutex);
/* A recursive mutex that its holder has locked UINT32_MAX times answers EAGAIN. */
int pthread_mutex_lock(pthread_mutex_t* mutex);
int pthread_mutex_trylock(pthread_mutex_t* mutex);
/* `deadline` is a time of CLOCK_REALTIME. */
int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* deadline);
/* Answers EPERM to anybody but the holder, whatever the mutex's type. */
int pthread_mutex_unlock(pthread_mutex_t* mutex);

int pthread_condattr_init(pthread_condattr_t* attr);
int pthread_condattr_destroy(pthread_condattr_t* attr);
/* The clock of a condition's deadlines; CLOCK_REALTIME by default. */
int pthread_condattr_setclock(pthread_condattr_t* attr, clockid_t clock);

int pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr);
int pthread_cond_destroy(pthread_cond_t* cond);
int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex);
int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline);
int pthread_cond_signal(pthread_cond_t* cond);
int pthread_cond_broadcast(pthread_cond_t* cond);

__END_C
