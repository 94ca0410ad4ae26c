#include "platform/kandrel_process/exception_info.h"

#include "platform/std/strings.h"

namespace kandrel {
namespace {

// It has no lock, since the handler must never wait for a thread that has been stopped. The last byte of the
// text is always 0, so even a record that two threads wrote at once is terminated.
constinit ExceptionInfo exception_info{};

}  // namespace

void kandrel_update_exception_info(const char* reason, vuro_thread_t thread) {
  std_strlcpy(exception_info.reason, reason, sizeof exception_info.reason);
  exception_info.thread = thread;
}

ExceptionInfo last_exception_info() { return exception_info; }

}  // namespace kandrel
