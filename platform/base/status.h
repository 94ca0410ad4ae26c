// How the shell reports failure: a Status, the panic check that its own codes pass, and early returns.
#pragma once

#include <kandrel/status.h>

#include "platform/base/log.h"

namespace kandrel {

// OBU_SUCCESS, an OBU code, or the answer of a driver or module that is passed on.
using Status = int32_t;

// The panic check: crashes the process when the application has listed `code`.
void crash_on_err_code(Status code);

// `code`, once it has passed the panic check.
inline Status fail(Status code) {
  crash_on_err_code(code);
  return code;
}

// For the result of a callee that makes no panic check of its own.
inline Status checked(Status status) { return status == OBU_SUCCESS ? status : fail(status); }

// Prints the place and the text on the console and stops the process.
[[noreturn]] void assertion_failed(const char* file, int line, const char* text);

}  // namespace kandrel

// Returns a failure to the caller as it is.
#define TRY(expression)                                                                      \
  do {                                                                                       \
    if (const ::kandrel::Status tried_ = (expression); tried_ != OBU_SUCCESS) return tried_; \
  } while (false)

// Returns `code`, through the panic check, unless the condition holds.
#define REQUIRE(condition, code)                    \
  do {                                              \
    if (!(condition)) return ::kandrel::fail(code); \
  } while (false)

// Yields `status`, after an error line if it is a failure. The status is the format's first argument:
//   return LOG_IF_FAILED(map(fd), "Error 0x%x: %s failed for fd %d", __func__, fd);
#define LOG_IF_FAILED(status, format, ...)                                             \
  ({                                                                                   \
    const ::kandrel::Status logged_ = (status);                                        \
    if (logged_ != OBU_SUCCESS) LOG_ERROR(format, logged_ __VA_OPT__(, ) __VA_ARGS__); \
    logged_;                                                                           \
  })

// The panic check and then the error line:
//   return FAIL_LOGGED(OBU_ENOMEM, "Error 0x%x: %s failed", __func__);
#define FAIL_LOGGED(code, ...) LOG_IF_FAILED(::kandrel::fail(code), __VA_ARGS__)

// Stops the process unless the condition holds. `text` is the condition as the report words it.
#define FATAL_UNLESS(condition, text) \
  ((condition) ? void() : ::kandrel::assertion_failed(__FILE__, __LINE__, text))
