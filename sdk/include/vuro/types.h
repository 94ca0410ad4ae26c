// What all Vuro calls have in common: result codes, time-outs and linkage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VURO_API extern "C"
#else
#define VURO_API extern
#endif

#define VURO_NORETURN __attribute__((noreturn))

// Results of Vuro calls. They are not the shell's status codes.
enum {
  VURO_OK = 0,
  VURO_ENOTOWNER = 1,  // the caller does not hold the mutex
  VURO_ENOMEM = 2,     // out of memory, threads or keys
  VURO_ECLOSED = 9,
  VURO_EDENIED = 13,
  VURO_EBUSY = 16,  // the call would have had to wait
  VURO_EINVALID = 22,
  VURO_ENOTHREAD = 30,
  VURO_ECANCELLED = 46,
  VURO_ETIMEDOUT = 47,
  VURO_EUNSUPPORTED = 55,
};

// Time-outs are relative and in microseconds. This one never expires.
#define VURO_FOREVER UINT64_MAX
