// What the RTOS's memory library and the loader's page pool ask of the invocation-queue driver.
#include "platform/kandrel_process/pool_pages.h"

#include "platform/kandrel_process/src/uprocess.h"
#include "port/remote_mapping.h"

namespace kandrel {
namespace {

int32_t queue_handle() { return gproc != nullptr ? gproc->bix_handle.load() : 0; }

template <typename... Arguments>
Status send(QueueMethod method, Arguments... arguments) {
  return gproc != nullptr ? gproc->send(method, arguments...) : OBU_ENULL;
}

// The driver refuses the handle that a failed lookup leaves.
vuro_mem_pool_t hlos_pool() {
  vuro_mem_pool_t pool = 0;
  vuro_mem_pool_attach(VURO_POOL_HLOS, &pool);
  return pool;
}

}  // namespace

Status kandrel_add_pages_pool(uint64_t address, uint64_t length) {
  const vuro_mem_pool_t pool = hlos_pool();
  return LOG_IF_FAILED(send(QueueMethod::kAddPages, pool, address, static_cast<uint32_t>(length)),
                       "Error 0x%x: %s failed for addr 0x%llx len 0x%llx bix_handle 0x%x pool 0x%x", __func__,
                       address, length, queue_handle(), pool);
}

Status kandrel_remove_pages_pool(uint64_t physical, uint64_t length, uint32_t stream_id) {
  const vuro_mem_pool_t pool = hlos_pool();
  return LOG_IF_FAILED(send(QueueMethod::kRemovePages, pool, with_stream_id(physical, stream_id),
                            static_cast<uint32_t>(length)),
                       "Error 0x%x: %s failed for pa 0x%llx len 0x%llx bix_handle 0x%x pool 0x%x sid %d",
                       __func__, physical, length, queue_handle(), pool, stream_id);
}

extern "C" {

uint32_t vuro_mem_mmap_remote(uint32_t address, uint32_t length, uint32_t protection, uint32_t flags,
                              uint32_t pool, uint64_t physical) {
  uint32_t mapped = 0;
  const Status status =
      send(QueueMethod::kRemoteMap, address, length, protection, flags, pool, physical, &mapped);
  return status == OBU_SUCCESS ? mapped : status;
}

uint64_t vuro_mem_mmap_remote2(uint64_t address, uint32_t length, uint32_t protection, uint32_t flags,
                               uint32_t pool, uint64_t physical, uint32_t stream_id) {
  return vuro_mem_mmap_remote(static_cast<uint32_t>(address), length, protection, flags, pool,
                              with_stream_id(physical, stream_id));
}

int32_t vuro_mem_munmap_remote(uint32_t address, uint32_t length, uint32_t flags) {
  return send(QueueMethod::kRemoteUnmap, address, length, flags);
}

int32_t vuro_mem_mprotect_remote(uint32_t address, uint32_t length, uint32_t protection) {
  return send(QueueMethod::kRemoteProtect, address, length, protection);
}

}  // extern "C"

}  // namespace kandrel
