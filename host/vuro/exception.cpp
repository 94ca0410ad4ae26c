// Vuro exceptions. A fault or a raise fills the process's one record and parks its thread; while that
// record waits for the handler, further faults only park theirs.
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "host/vuro/internal.h"
#include "host/vuro/thread_table.h"
#include "host/vuro/word_wait.h"
#include "port/processor.h"

namespace kandrel::host {
namespace {

constexpr size_t kFaultStackSize = 64 << 10;

enum RecordState : uint32_t { kEmpty, kFilling, kPending };

constinit std::atomic<uint32_t> g_state{kEmpty};
constinit vuro_exception_record g_record{};
constinit std::atomic<vuro_thread_t> g_handler{0};  // the last thread to wait for an exception

constinit thread_local void* t_fault_stack = nullptr;

bool has_handler() {
  const Thread* handler = thread_by_id(g_handler);
  return handler != nullptr && handler->phase == Thread::kRunning;
}

[[noreturn]] void end_unhandled(const vuro_exception_record& record, const char* why) {
  vuro_thread_attr_t thread{};
  vuro_thread_attr_get(record.thread, &thread);
  vuro_printf("vuro: %s: cause %u in thread \"%s\", pc 0x%x, lr 0x%x, address 0x%x, code %u\n", why,
              record.cause, thread.name, record.pc, record.lr, record.bad_address, record.code);
  end_process(ProcessEnd::kUnhandledFault, EXIT_FAILURE);
}

// A handler that does not come back for this record is busy ending the process over an earlier one.
void await_collection() {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  const microseconds grace = std::max(process_settings().fault_grace, milliseconds(1));
  while (!wait_while(&g_state, kPending, static_cast<uint64_t>(grace.count()))) {
    if (!has_handler()) end_unhandled(g_record, "unhandled exception");
  }
}

// x86 has no link register, so the record starts from the faulting function's own frame, `frame`.
[[noreturn]] void deliver(vuro_exception_record record, uintptr_t frame) {
  const auto saved = port::read_frame(frame);
  record.fp = saved ? saved->caller_frame : frame;
  record.lr = saved ? saved->return_address() : 0;
  record.frame_key = port::frame_key();
  record.thread = current_thread_id();
  if (record.thread == g_handler) end_unhandled(record, "exception in the exception handler");

  uint32_t empty = kEmpty;
  if (g_state.compare_exchange_strong(empty, kFilling)) {
    g_record = record;
    g_state = kPending;
    wake(&g_state);
    await_collection();
  }
  park_forever();
}

uint32_t cause_of(int signal, bool at_pc) {
  if (signal == SIGFPE) return VURO_CAUSE_ARITHMETIC;
  if (signal == SIGILL) return VURO_CAUSE_PRECISE;
  return at_pc ? VURO_CAUSE_FETCH : VURO_CAUSE_DATA_ACCESS;
}

// The emulator does not align the stack of a signal handler.
[[gnu::force_align_arg_pointer]] void on_fault(int signal, siginfo_t* info, void* context) {
  const auto register_value = [context](int index) {
    return static_cast<uint32_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[index]);
  };
  vuro_exception_record record{};
  record.pc = register_value(REG_EIP);
  record.sp = register_value(REG_ESP);
  record.ssr = register_value(REG_EFL);
  if (signal == SIGSEGV || signal == SIGBUS) {
    record.bad_address = reinterpret_cast<uintptr_t>(info->si_addr);
  }
  record.cause = cause_of(signal, record.bad_address == record.pc);
  deliver(record, register_value(REG_EBP));
}

}  // namespace

void catch_faults() {
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
}

void provide_fault_stack() {
  // One that a sanitizer has set up stays: it unmaps whichever it finds when the thread ends.
  stack_t present{};
  if (sigaltstack(nullptr, &present) == 0 && (present.ss_flags & SS_DISABLE) == 0) return;

  void* memory = mmap(nullptr, kFaultStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;  // only a stack overflow cannot be caught without it
  const stack_t stack{.ss_sp = memory, .ss_flags = 0, .ss_size = kFaultStackSize};
  sigaltstack(&stack, nullptr);
  t_fault_stack = memory;
}

void release_fault_stack() {
  if (t_fault_stack == nullptr) return;
  const stack_t none{.ss_sp = nullptr, .ss_flags = SS_DISABLE, .ss_size = 0};
  sigaltstack(&none, nullptr);
  munmap(t_fault_stack, kFaultStackSize);
  t_fault_stack = nullptr;
}

VURO_API int vuro_exception_wait3(vuro_exception_record* record, size_t size) {
  if (record == nullptr || size < sizeof *record) return -1;
  g_handler = current_thread_id();
  for (uint32_t state = g_state; state != kPending; state = g_state) wait_while(&g_state, state);
  *record = g_record;
  g_state = kEmpty;
  wake(&g_state);
  return static_cast<int>(record->cause);
}

VURO_API [[gnu::noinline]] void vuro_exception_raise_nonfatal(int code) {
  const auto* own_frame = reinterpret_cast<const port::StackFrame*>(port::frame_pointer());
  vuro_exception_record record{};
  // Within the call instruction: after a call that does not return, the next function may begin.
  record.pc = own_frame->return_address() - 1;
  record.sp = reinterpret_cast<uintptr_t>(own_frame + 1);
  record.cause = VURO_CAUSE_RAISED;
  record.code = static_cast<uint32_t>(code);
  deliver(record, own_frame->caller_frame);
}

VURO_API void vuro_exception_raise_fatal() {
  end_process(ProcessEnd::kFatalException, kFatalExceptionStatus);
}

}  // namespace kandrel::host
