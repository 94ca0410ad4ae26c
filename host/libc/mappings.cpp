// The C library's mappings are nothing but the shell's hooks.

#include "port/mman.h"

namespace kandrel::port {

void* mmap(void* hint, size_t length, int protection, int flags, int fd, uint32_t offset) {
  return sys_mmap(hint, length, protection, flags, fd, offset);
}

int munmap(void* address, size_t length) { return sys_munmap(address, length); }

int mprotect(void* address, size_t length, int protection) {
  return sys_mprotect(address, length, protection);
}

}  // namespace kandrel::port
