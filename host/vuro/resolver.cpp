// The resolver trampoline for x86.
//
// A PLT stub arrives with the library's record on top of the stack, then the byte offset of its relocation,
// and then the return address. The offset's word becomes the saved frame pointer, so that a crash trace leads
// through here to the caller, and the record's word becomes the address that the final `ret` goes to.

#include "port/resolver.h"

#include <cerrno>

// The caller may have set errno for the call that is being bound.
extern "C" [[gnu::used]] uintptr_t bind_keeping_errno(const void* library, uint32_t relocation_offset) {
  constexpr uint32_t kRelocationSize = 12;
  const int kept = errno;
  const uintptr_t function = _rtld_bind(library, relocation_offset / kRelocationSize);
  errno = kept;
  return function;
}

asm(R"(
  .pushsection .text
  .globl _rtld_bind_start
  .type _rtld_bind_start, @function
_rtld_bind_start:
  push %eax
  push %ecx
  push %edx
  mov 16(%esp), %eax
  mov %ebp, 16(%esp)
  lea 16(%esp), %ebp

  and $-16, %esp
  sub $64, %esp
  movaps %xmm0, 16(%esp)
  movaps %xmm1, 32(%esp)
  movaps %xmm2, 48(%esp)

  mov %eax, 4(%esp)
  mov -4(%ebp), %eax
  mov %eax, (%esp)
  call bind_keeping_errno
  mov %eax, -4(%ebp)

  movaps 16(%esp), %xmm0
  movaps 32(%esp), %xmm1
  movaps 48(%esp), %xmm2
  lea -16(%ebp), %esp
  pop %edx
  pop %ecx
  pop %eax
  mov (%ebp), %ebp
  ret $4
  .size _rtld_bind_start, . - _rtld_bind_start
  .popsection
)");
