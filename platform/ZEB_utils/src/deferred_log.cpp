#include "platform/base/deferred_log.h"

#include <cstdarg>
#include <span>

#include "platform/base/log.h"
#include "platform/std/format.h"

namespace kandrel {

void DeferredLog::add(const char* file, int line, const char* format, ...) {
  if (count_ == lines_.size()) return;
  Line& kept = lines_[count_++];
  kept.file = file;
  kept.number = line;
  va_list arguments;
  va_start(arguments, format);
  std_vstrlprintf(kept.text, sizeof(kept.text), format, arguments);
  va_end(arguments);
}

void DeferredLog::deliver() const {
  for (const Line& line : std::span(lines_).first(count_)) {
    ZEB_debug_v2(ZEB_LOG_ERROR, line.file, line.number, "%s", line.text);
  }
}

}  // namespace kandrel
