#include "platform/rtld/error.h"

#include <array>
#include <cstdarg>
#include <utility>

#include "platform/base/mutex.h"
#include "platform/rtld/dl.h"
#include "platform/std/format.h"

namespace kandrel {
namespace {

using Message = std::array<char, 128>;

constinit Mutex error_mutex;
constinit char default_message[] = "unknown error";
constinit Message root_msg = {};
constinit char* error_message = nullptr;  // until the loader starts

}  // namespace

// Formats before it locks: a thread that faults on a bad argument must not hold up its own crash report.
void _rtld_error(const char* format, ...) {
  Message message{};
  va_list arguments;
  va_start(arguments, format);
  std_vsnprintf(message.data(), message.size(), format, arguments);
  va_end(arguments);

  const std::lock_guard guard(error_mutex);
  if (std::exchange(error_message, root_msg.data()) != root_msg.data()) root_msg = message;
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
