/* The compiler's <limits.h>, and what the system adds to it. */
#pragma once

#define _LIBC_LIMITS_H_ /* or it would look for this file */
#include_next <limits.h>

#define NAME_MAX 254
#define SSIZE_MAX INT_MAX
#define PTHREAD_STACK_MIN 4096
#define SEM_VALUE_MAX INT_MAX
