#include "platform/base/bounds.h"
#include "platform/base/log.h"
#include "platform/rtld_uimg_mem/island_memory.h"
#include "port/island.h"

namespace kandrel {

void* rtld_umman_mmap(void* hint, size_t length, int protection, int flags, int fd, uint32_t offset,
                      void* /*context*/) {
  constexpr int kClient = 1;
  void* const failed = pointer_to(UINTPTR_MAX);
  vuro_mem_pool_t pool = 0;
  if (const int error = vuro_mem_pool_attach(VURO_POOL_ISLAND, &pool); error != VURO_OK) {
    LOG_ERROR("Error: %s: vuro_mem_pool_attach to %s failed with %d", __func__, VURO_POOL_ISLAND, error);
    return failed;
  }
  const auto wide_offset = static_cast<uint64_t>(int64_t{static_cast<int32_t>(offset)});
  const uint64_t answer =
      vuro_mem_mmap4(kClient, pool, nullptr, address_of(hint), length, protection, flags, fd, wide_offset);
  if (answer >= kPageSize) return pointer_to(static_cast<uintptr_t>(answer));
  LOG_ERROR(
      "Error %d: %s: vuro_mem_mmap4 failed for pool 0x%x, addr 0x%p, len %zu, prot 0x%x, flags 0x%x, fd %d, "
      "offset 0x%llx",
      static_cast<int>(answer), __func__, pool, hint, length, protection, flags, fd, wide_offset);
  return failed;
}

void* rtld_umman_mmap2(void* hint, size_t length, int protection, int flags, int fd, uint32_t offset,
                       void* context, int32_t /*descriptor*/) {
  return rtld_umman_mmap(hint, length, protection, flags, fd, offset, context);
}

int rtld_umman_munmap(void* address, size_t length, void* /*context*/) {
  return vuro_mem_munmap(address, length);
}

int rtld_umman_mprotect(void* address, size_t length, int protection, void* /*context*/) {
  return vuro_mem_mprotect(address, length, protection);
}

}  // namespace kandrel
