/* The types that the POSIX headers share. */
#pragma once

#include <stddef.h>

typedef int ssize_t;
typedef long off_t;
typedef unsigned mode_t;
typedef long time_t;
typedef long clock_t;
typedef int clockid_t;
