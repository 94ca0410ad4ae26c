// A platform for the loader with no application behind it: its blocks are host pages, and it checks nothing.
#pragma once

#include <sys/mman.h>

#include <atomic>

#include "platform/kandrel_heap/heap.h"
#include "platform/rtld/hooks.h"

namespace kandrel::test {

inline std::atomic<size_t> mapped_bytes = 0;

inline void* map_pages(void*, size_t length, int, int, int, uint32_t, void*) {
  if (length > 16 * kMiB) return MAP_FAILED;
  void* const pages = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return pages;
  std::memset(pages, 0xEE, length);  // the loader may not count on zeros
  mapped_bytes += length;
  return pages;
}

inline int unmap_pages(void* address, size_t length, void*) {
  mapped_bytes -= length;
  return ::munmap(address, length);
}

inline rtld_vtbl plain_loader_hooks() {
  rtld_vtbl hooks{.size = sizeof(rtld_vtbl), .malloc = __wrap_malloc, .free = __wrap_free};
  hooks.mmap = hooks.island_mmap = map_pages;
  hooks.munmap = hooks.island_munmap = unmap_pages;
  hooks.island_mmap2 = [](void* hint, size_t length, int protection, int flags, int fd, uint32_t offset,
                          void* context, int32_t) {
    return map_pages(hint, length, protection, flags, fd, offset, context);
  };
  return hooks;
}

}  // namespace kandrel::test
