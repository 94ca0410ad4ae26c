// The Vuro process: its identity, its heap, its debugger and its end.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "host/vuro/internal.h"
#include "host/vuro/process_control.h"
#include "host/vuro/thread_table.h"
#include "host/vuro/word_wait.h"
#include "port/libc.h"

namespace kandrel::host {
namespace {

constinit ProcessSettings g_settings;
constinit std::atomic<uint32_t> g_debugger_attached{0};
constinit std::atomic<ExitHook> g_exit_hook{nullptr};
constinit std::atomic<vuro_thread_t> g_ending_thread{0};

}  // namespace

ProcessSettings& process_settings() { return g_settings; }

void announce_debugger() {
  g_debugger_attached = 1;
  wake(&g_debugger_attached);
}

void set_exit_hook(ExitHook hook) { g_exit_hook = hook; }

// The first thread to get here decides how the process ends. It gets here again if the hook faults.
void end_process(ProcessEnd end, int status) {
  const vuro_thread_t self = current_thread_id();
  vuro_thread_t first = 0;
  if (g_ending_thread.compare_exchange_strong(first, self)) {
    if (const ExitHook hook = g_exit_hook) hook(end, status);
  } else if (first != self) {
    park_forever();
  }
  if (end == ProcessEnd::kUnhandledFault) std::abort();  // where debuggers and fuzzers stop
  _exit(status);
}

VURO_API int vuro_process_get_id() { return g_settings.id; }

VURO_API int vuro_process_get_thread_count() {
  current_thread_id();
  return std::ranges::count_if(all_threads(),
                               [](const Thread& thread) { return thread.phase == Thread::kRunning; });
}

VURO_API void vuro_process_exit(int status) { end_process(ProcessEnd::kExit, status); }

VURO_API int vuro_sysenv_get_arch_version(uint32_t* version) {
  if (version == nullptr) return VURO_EINVALID;
  *version = g_settings.arch_version;
  return VURO_OK;
}

VURO_API int vuro_process_trace(uint32_t request, uint32_t /*process*/, void* /*address*/, void* /*data*/) {
  if (request != VURO_TRACE_MAY_DEBUG && request != VURO_TRACE_WAIT_FOR_DEBUGGER) {
    return VURO_EUNSUPPORTED;
  }
  if (!g_settings.debuggable) return VURO_EDENIED;
  if (request == VURO_TRACE_WAIT_FOR_DEBUGGER) wait_while(&g_debugger_attached, 0);
  return VURO_OK;
}

// The RTOS maps a process heap with large pages. Here the kernel may refuse them, which costs only speed:
// with small ones, every free block that the heap visits in a large heap can be a miss in the TLB.
extern "C" void* sys_sbrk(ptrdiff_t /*count*/) {
  const uint32_t size = g_settings.heap_size;
  const size_t length = std::max<size_t>(size, sizeof size);
  void* heap = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (heap == MAP_FAILED) return heap;
  madvise(heap, length, MADV_HUGEPAGE);
  *static_cast<uint32_t*>(heap) = size;
  return heap;
}

}  // namespace kandrel::host
