// The checks of the signals and the packet queues: a failure logs its code and a text, and returns the code.
#pragma once

#include "platform/base/status.h"

#define LOG_CHECK(status, text) LOG_IF_FAILED(status, ":error: %d: %s", text)

// For a code of the function's own, which passes the panic check.
#define VERIFY(condition, code, text)                                \
  do {                                                               \
    if (!(condition)) return ::kandrel::fail(LOG_CHECK(code, text)); \
  } while (false)

// For the result of a callee.
#define VERIFY_CALL(expression, text) TRY(LOG_CHECK(expression, text))
