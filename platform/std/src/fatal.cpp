#include "platform/base/status.h"
#include "platform/std/osal.h"

void err_Fatal_internal0(const void* /*description*/) { vuro_exception_raise_nonfatal(0); }

namespace kandrel {

void err_Fatal_internal1(const void* description, uint32_t /*first*/) { err_Fatal_internal0(description); }

void err_Fatal_internal2(const void* description, uint32_t /*first*/, uint32_t /*second*/) {
  err_Fatal_internal0(description);
}

void assertion_failed(const char* file, int line, const char* text) {
  vuro_printf("%s:%d: Assertion %s failed\n", file, line, text);
  err_Fatal_internal0(text);
}

}  // namespace kandrel
