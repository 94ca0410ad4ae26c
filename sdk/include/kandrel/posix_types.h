/* The records behind <pthread.h> and <semaphore.h>, under names that the shell can use too. Their fields are
 * private. All-zero is a valid mutex, condition and once-control. */
#pragma once

#include <vuro/cond.h>
#include <vuro/mutex.h>

enum { KANDREL_THREAD_JOINABLE, KANDREL_THREAD_DETACHED };
enum { KANDREL_MUTEX_NORMAL, KANDREL_MUTEX_RECURSIVE, KANDREL_MUTEX_ERRORCHECK };

typedef struct kandrel_thread_attr {
  size_t stack_size;
  int detach_state;
} kandrel_thread_attr;

typedef struct kandrel_mutex_attr {
  int type;
} kandrel_mutex_attr;

typedef struct kandrel_mutex {
  int type;
  vuro_mutex_t lock;
  uint32_t owner; /* a thread id, or 0 */
  uint32_t depth;
} kandrel_mutex;

typedef struct kandrel_cond_attr {
  int clock;
} kandrel_cond_attr;

typedef struct kandrel_cond {
  int clock;
  vuro_cond_t cond;
} kandrel_cond;

typedef struct kandrel_once {
  vuro_mutex_t lock;
  uint32_t done;
} kandrel_once;
