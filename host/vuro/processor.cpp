#include "port/processor.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "port/sanitizer.h"

namespace kandrel::port {
namespace {

constexpr uintptr_t kPageSize = 4096;

constinit thread_local StackBounds t_stack{};

StackBounds query_stack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {};
  void* base = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  const auto low = reinterpret_cast<uintptr_t>(base);
  return {low, low + size};
}

// A requeue of no waiters makes the kernel read the word and do nothing else. Unlike the usual write
// to a pipe, it needs no descriptor.
bool is_page_readable(uintptr_t page) {
  const int saved_errno = errno;
  const bool faulted =
      syscall(SYS_futex, page, FUTEX_CMP_REQUEUE_PRIVATE, 0, 0, page, 0) < 0 && errno == EFAULT;
  errno = saved_errno;
  return !faulted;
}

// A corrupt frame pointer may point at anything that is mapped.
MAY_TOUCH_POISON std::optional<StackFrame> load_frame(uintptr_t address) {
  if (address % alignof(StackFrame) != 0) return std::nullopt;
  const auto* words = reinterpret_cast<const volatile uintptr_t*>(address);
  return StackFrame{words[0], words[1]};
}

}  // namespace

StackBounds stack_bounds() {
  if (t_stack.high == 0) t_stack = query_stack();
  return t_stack;
}

std::optional<StackFrame> read_own_frame(uintptr_t address) {
  // Only the part in use: the main thread's stack is not mapped all the way down.
  const StackBounds stack = stack_bounds();
  const bool inside = address >= stack.low && address >= stack_pointer() && address < stack.high &&
                      stack.high - address >= sizeof(StackFrame);
  return inside ? load_frame(address) : std::nullopt;
}

std::optional<StackFrame> read_frame(uintptr_t address) {
  return is_readable(address, sizeof(StackFrame)) ? load_frame(address) : std::nullopt;
}

bool is_readable(uintptr_t address, size_t size) {
  if (size == 0) return true;
  uintptr_t last = 0;
  if (__builtin_add_overflow(address, size - 1, &last)) return false;
  for (uintptr_t page = address / kPageSize; page <= last / kPageSize; ++page) {
    if (!is_page_readable(page * kPageSize)) return false;
  }
  return true;
}

}  // namespace kandrel::port
