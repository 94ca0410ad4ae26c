// The hooks behind the C library's mappings: pages of the loader's pool, with a file read into them if asked.

#include <cerrno>

#include "platform/base/bounds.h"
#include "platform/kandrel_heap/page_pool.h"
#include "platform/rtld/hooks.h"
#include "port/file_hooks.h"
#include "port/mman.h"

namespace kandrel {
namespace {

constexpr int kNoFile = -1;
constexpr int kWritableFileError = 48;

void* mapping_failed(int error) {
  errno = error;
  return pointer_to(kUnmapped);
}

// The end of the file may come before that of the pages.
bool read_into(void* pages, size_t length, int fd, uint32_t offset) {
  const auto position = static_cast<int>(offset);
  return sys_seek(fd, position) != -1 && sys_read(fd, pages, static_cast<int>(length)) != -1 &&
         sys_seek(fd, position) != -1;
}

}  // namespace

extern "C" void* sys_mmap(void* hint, size_t length, int protection, int flags, int fd, uint32_t offset) {
  if (length == 0) return pointer_to(kUnmapped);
  if (fd != kNoFile && protection != port::kProtRead) return mapping_failed(kWritableFileError);

  void* pages = kandrel_sys_mmap((flags & port::kMapFixed) != 0 ? hint : nullptr, length);
  if (pages == nullptr || address_of(pages) == kUnmapped) return mapping_failed(EAGAIN);
  if (fd == kNoFile || read_into(pages, length, fd, offset)) return pages;
  kandrel_sys_munmap(pages, length);
  return mapping_failed(EAGAIN);
}

extern "C" int sys_munmap(void* address, size_t length) {
  if (kandrel_sys_munmap(address, length) == OBU_SUCCESS) return 0;
  errno = EINVAL;
  return -1;
}

extern "C" int sys_mprotect(void* address, size_t length, int protection) {
  return kandrel_sys_mprotect(address, length, protection);
}

}  // namespace kandrel
