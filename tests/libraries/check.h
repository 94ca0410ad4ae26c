/* For a library that tests itself. Such a function answers 0, or the line of the first check that failed. */
#pragma once

#define CHECK(...)                       \
  do {                                   \
    if (!(__VA_ARGS__)) return __LINE__; \
  } while (0)

/* Passes on the answer of another such function. */
#define CHECK_ALL(call)                   \
  do {                                    \
    const int failed_at = (call);         \
    if (failed_at != 0) return failed_at; \
  } while (0)
