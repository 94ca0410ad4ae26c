// Vuro as the shell sees it: the user calls that hosted libraries also get, and those that only the
// owner of the process makes.
#pragma once

#include <vuro/vuro.h>

#include <cstddef>
#include <cstdint>

// The low byte of `vuro_exception_record::cause`.
enum : uint8_t {
  VURO_CAUSE_PRECISE = 1,  // such as an illegal instruction
  VURO_CAUSE_NMI = 2,
  VURO_CAUSE_DATA_ACCESS = 3,
  VURO_CAUSE_RESERVED_VECTOR = 4,
  VURO_CAUSE_KERNEL_ASSERT = 5,
  VURO_CAUSE_BAD_TRAP0 = 6,
  VURO_CAUSE_TRAP1 = 7,
  VURO_CAUSE_RAISED = 8,  // vuro_exception_raise_nonfatal
  VURO_CAUSE_FETCH = 10,
  VURO_CAUSE_OTHER_THREAD_FATAL = 11,
  VURO_CAUSE_FATAL_EXIT = 12,
  VURO_CAUSE_BAD_INTERRUPT = 13,
  VURO_CAUSE_ARITHMETIC = 14,
};

struct vuro_exception_record {
  vuro_thread_t thread;
  uint32_t pc;
  uint32_t sp;
  uint32_t bad_address;
  uint32_t cause;
  uint32_t ssr;
  uint32_t fp;         // the frame of the function that `lr` lies in; may be corrupt
  uint32_t lr;         // where the faulting function would have returned to
  uint32_t code;       // what was given to vuro_exception_raise_nonfatal
  uint32_t frame_key;  // of the faulting thread
  uint32_t unused[3];
};
static_assert(offsetof(vuro_exception_record, frame_key) == 36 && sizeof(vuro_exception_record) == 52);

// Makes the caller the process's exception handler and waits for an exception, which may have
// happened already. The faulting thread stays stopped and keeps its locks. Answers the cause code,
// or -1 when `record` is null or `size` too small. A fault of the handler ends the process.
extern "C" int vuro_exception_wait3(vuro_exception_record* record, size_t size);

// A library's thread-local variables. A module number is never used for another library.
struct tls_module_desc {
  uint32_t module;
  uintptr_t image;      // their initial values
  uintptr_t image_end;  // those from here on start as zeros
  uintptr_t block_end;
};

// The calling thread's block for the module. It is made on the first request, and lasts as long as the
// thread.
extern "C" void* vuro_thread_get_tls_base(const tls_module_desc* desc);

// Tries for up to `timeout_us` to lock the process's TEQ. Answers VURO_OK once the caller holds it.
extern "C" int vuro_teq_try_lock(uint64_t timeout_us);
