// The list of libraries for crash reports and the state log.

#include <cstdarg>

#include "platform/rtld/dl.h"
#include "platform/rtld/src/lists.h"
#include "platform/std/format.h"

namespace kandrel {
namespace {

// False unless the piece fits with its terminator.
[[gnu::format(printf, 2, 3)]] bool append(port::process_state_log& log, const char* format, ...) {
  if (log.capacity <= log.used) return false;
  const auto room = static_cast<int>(log.capacity - log.used);
  va_list arguments;
  va_start(arguments, format);
  const int length = std_vsnprintf(log.text + log.used, room, format, arguments);
  va_end(arguments);
  if (length >= room) return false;
  log.used += length;
  return true;
}

bool end_line(port::process_state_log& log) { return append(log, "*"); }

bool append_library(port::process_state_log& log, const rtld_obj& library) {
  bool fitted =
      append(log, "%s (refcount %d, dl refcount %d)", library.path, library.ref_count, library.open_count) &&
      end_line(log);
  for (size_t index = 0; fitted && index < library.mapbases.size(); ++index) {
    const rtld_mapbase& block = library.mapbases[index];
    fitted =
        append(log, "  Segment[%d]: Base=0x%p, Size=0x%X", index, pointer_to(block.executable), block.size) &&
        end_line(log);
  }
  return fitted;
}

bool append_libraries(port::process_state_log& log) {
  if (!append(log, "----------------------- List of shared objects -----------------------")) return false;
  if (!end_line(log)) return false;
  const auto guard = lock_lists_if_free();
  const auto overflows = [&](const rtld_obj& library) { return !append_library(log, library); };
  return find_object(libraries(), overflows) == nullptr;
}

}  // namespace

Status rtld_update_process_state_log(port::process_state_log& log) {
  REQUIRE(append_libraries(log), OBU_ESMALLBUF);
  return OBU_SUCCESS;
}

}  // namespace kandrel
