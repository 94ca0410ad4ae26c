// Vuro threads: creation, attributes, ending and joining.
#pragma once

#include <vuro/types.h>

// A thread id: small and never 0.
typedef uint32_t vuro_thread_t;

enum {
  VURO_THREAD_NAME_SIZE = 16,  // with the NUL
  VURO_PRIORITY_DEFAULT = 192,
  VURO_PRIORITY_LEAST_URGENT = 255,  // 0 is the most urgent
  VURO_THREAD_GROUP_COUNT = 64,
  VURO_BUS_PRIORITY_DEFAULT = 255,
  VURO_TIMETEST_ID_DEFAULT = 0xFFFE,
};

// Values of `detach_state`.
enum {
  VURO_THREAD_DETACH_DEFAULT = 0,  // joinable
  VURO_THREAD_JOINABLE = 1,
  VURO_THREAD_DETACHED = 2,  // forgotten as soon as it ends
};

typedef struct vuro_thread_attr {
  char name[VURO_THREAD_NAME_SIZE];
  uint16_t priority;
  uint8_t group;
  uint8_t bus_priority;
  uint16_t timetest_id;
  uint16_t detach_state;
  void* stack_address;  // the low end; the creator owns it and may free it after the join
  uint32_t stack_size;
} vuro_thread_attr_t;

// Fills `attr` with the defaults, no stack, and the first 15 characters of `name` (may be NULL).
VURO_API void vuro_thread_attr_init(vuro_thread_attr_t* attr, const char* name);

// Starts a thread; returning from `entry` ends it with status 0. `*thread` is written before `entry`
// runs and is untouched on failure (VURO_EINVALID, VURO_ENOMEM).
VURO_API int vuro_thread_create(vuro_thread_t* thread, const vuro_thread_attr_t* attr, void (*entry)(void*),
                                void* argument);

// Waits until `thread` has ended and stores its status, unless `status` is NULL. Answers
// VURO_ENOTHREAD for a thread that is unknown, detached or joined by somebody else, and
// VURO_EINVALID for the caller itself.
VURO_API int vuro_thread_join(vuro_thread_t thread, int* status);

// Gives up the right to join `thread`, which is then forgotten as soon as it has ended. Answers
// VURO_ENOTHREAD as vuro_thread_join does.
VURO_API int vuro_thread_detach(vuro_thread_t thread);

// Ends the calling thread. Its stack is not unwound: no scope guard runs.
VURO_API VURO_NORETURN void vuro_thread_exit(int status);

// Ends the calling thread with status 0.
VURO_API VURO_NORETURN void vuro_thread_stop(void);

VURO_API vuro_thread_t vuro_thread_get_id(void);

// Copies the calling thread's name, cut to `size` bytes with the NUL.
VURO_API void vuro_thread_get_name(char* name, size_t size);

// Reads the attributes that `thread` was created with, and its present priority. Takes no lock, so
// it is safe on a thread that has faulted. Answers VURO_ENOTHREAD for an unknown id.
VURO_API int vuro_thread_attr_get(vuro_thread_t thread, vuro_thread_attr_t* attr);

// Answers the priority, or -VURO_ENOTHREAD.
VURO_API int vuro_thread_get_priority(vuro_thread_t thread);

// Answers VURO_OK, VURO_EINVALID (above 255) or VURO_ENOTHREAD.
VURO_API int vuro_thread_set_priority(vuro_thread_t thread, uint32_t priority);

// Answers VURO_OK or VURO_ENOTHREAD.
VURO_API int vuro_thread_get_group_id(vuro_thread_t thread, uint32_t* group);
