/* The methods of the module "threads", which shows the thread that a call runs on. */
#pragma once

#include <stdint.h>

enum ThreadsMethod {
  /* One output buffer, which gets a ThreadFacts. */
  kThreadsDescribe = 2,
  /* One scalar: the thread's new priority. */
  kThreadsSetPriority,
};

typedef struct ThreadFacts {
  char name[16];
  uint32_t id;
  uint32_t priority;
  uint32_t stack_size;
  uint32_t range_result; /* of the session request for the next two */
  uint32_t ceiling;
  uint32_t floor;
} ThreadFacts;
