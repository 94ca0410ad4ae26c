// The loader error: the one text of the process behind `dlerror`. It keeps the first error since the last
// reset. Any thread may set and reset it; its lock is the innermost of all.
#pragma once

#include "platform/base/log.h"
#include "platform/rtld/hooks.h"

namespace kandrel {

// The text is cut to 127 characters.
[[gnu::format(printf, 1, 2)]] void _rtld_error(const char* format, ...);
void _rtld_error_clear();

}  // namespace kandrel

// Logs an error line and makes it the loader error. The arguments are evaluated twice.
#define RTLD_ERROR(...) (LOG_ERROR(__VA_ARGS__), ::kandrel::_rtld_error(__VA_ARGS__))

// The same, but the line goes to the log hook, and is dropped without one.
#define RTLD_HOOK_ERROR(...)                                                       \
  (::kandrel::_rtld_vtbl.log != nullptr                                            \
       ? ::kandrel::_rtld_vtbl.log(ZEB_LOG_ERROR, __FILE__, __LINE__, __VA_ARGS__) \
       : void(),                                                                   \
   ::kandrel::_rtld_error(__VA_ARGS__))
