#include "platform/rtld/error.h"

#include <cstdarg>
#include <utility>

#include "platform/base/mutex.h"
#include "platform/rtld/dl.h"
#include "platform/std/format.h"

namespace kandrel {
namespace {

constinit Mutex error_mutex;
constinit char default_message[] = "unknown error";
constinit char root_msg[128] = {};
constinit char* error_message = nullptr;  // until the loader starts

}  // namespace

void _rtld_error(const char* format, ...) {
  const std::lock_guard guard(error_mutex);
  if (std::exchange(error_message, root_msg) == root_msg) return;
  va_list arguments;
  va_start(arguments, format);
  std_vsnprintf(root_msg, sizeof root_msg, format, arguments);
  va_end(arguments);
}

void _rtld_error_clear() {
  const std::lock_guard guard(error_mutex);
  error_message = default_message;
}

char* dlerror() {
  const std::lock_guard guard(error_mutex);
  return error_message;
}

}  // namespace kandrel
