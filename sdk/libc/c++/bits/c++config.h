// Fits the compiler's C++ headers to this C library. Those that need no library of their own can be used:
// <algorithm>, <array>, <atomic>, <functional>, <memory>, <mutex>, <optional>, <span>, <string>, <vector>
// and their like.
#pragma once

#define __GLIBC_PREREQ(major, minor) 0
#define _GLIBCXX_GTHREAD_USE_WEAK 0

#include_next <bits/c++config.h>

#undef _GLIBCXX_USE_WCHAR_T
#undef _GLIBCXX_HAVE_LINUX_FUTEX
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_HAVE_POSIX_SEMAPHORE
#undef _GLIBCXX_USE_C99_STDLIB
#undef _GLIBCXX_EXTERN_TEMPLATE
