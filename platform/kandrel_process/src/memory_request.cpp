// The memory requests that map and unmap: of an fd's buffer, and of the RTOS's own memory.
#include <cstddef>

#include "platform/base/bounds.h"
#include "platform/kandrel_process/memory_map.h"
#include "platform/kandrel_process/src/mapping_context.h"

namespace kandrel {
namespace {

using Request = ZEB_mem_request_record;
static_assert(offsetof(Request, marker.instance) == 10 && offsetof(Request, map_fd.fd) == 32 &&
              offsetof(Request, map_fd.address) == 48 && offsetof(Request, map_rtos.selector) == 20 &&
              offsetof(Request, fd_info.flags) == 36 && sizeof(Request) == 56);

Status map_fd(decltype(Request::map_fd)& map) {
  const FdMapRequest request{.fd = map.fd,
                             .vaddr = map.wanted,
                             .len = map.length,
                             .flags = map.flags,
                             .offset = static_cast<int32_t>(map.offset)};
  uint64_t address = 0;
  TRY(on_invoke_state(kandrel_invoke_fd_mmap_create, with_protection(request, map.prot), &address));
  map.address = address;
  return OBU_SUCCESS;
}

Status map_rtos(decltype(Request::map_rtos)& map, int64_t& vuro_result) {
  const int flags =
      VURO_MAP_ANONYMOUS | (map.selector == ZEB_MEM_RTOS_ALTERNATIVE ? VURO_MAP_ALTERNATIVE : 0);
  const uint64_t address = vuro_mem_mmap4(0, VURO_POOL_DEFAULT, nullptr, 0, map.length, 0, flags, -1, 0);
  vuro_result = static_cast<int64_t>(address);
  REQUIRE(address >= kPageSize, OBU_ERTOSMAP);
  map.address = address;
  return OBU_SUCCESS;
}

Status serve(Request& request, int64_t& vuro_result) {
  const auto& unmap = request.unmap;
  switch (request.type) {
    case ZEB_MEM_MAP_FD:
      return map_fd(request.map_fd);
    case ZEB_MEM_UNMAP_FD:
      return on_invoke_state(kandrel_invoke_fd_mmap_destroy, -1, unmap.address, unmap.length);
    case ZEB_MEM_MAP_RTOS:
      return map_rtos(request.map_rtos, vuro_result);
    case ZEB_MEM_UNMAP_RTOS:
      vuro_result = vuro_mem_munmap4(VURO_CLIENT_SELF, 0, unmap.address, unmap.length, VURO_MAP_ANONYMOUS);
      return vuro_result == VURO_OK ? OBU_SUCCESS : fail(OBU_ERTOSUNMAP);
    default:
      return fail(OBU_EREFUSED);
  }
}

}  // namespace

Status kandrel_process_memory_request(ZEB_mem_request_record* request) {
  int64_t vuro_result = 0;
  return LOG_IF_FAILED(serve(*request, vuro_result),
                       "Error 0x%x (Vuro Error %lld): %s failed for request id %d", vuro_result, __func__,
                       request->type);
}

extern "C" int ZEB_mem_mprotect(void* addr, size_t len, int prot) {
  const int result =
      LOG_IF_FAILED(vuro_mem_mprotect(addr, len, prot),
                    "Error 0x%x: %s: vuro_mem_mprotect failed for len: %zu, addr 0x%p, prot 0x%x", __func__,
                    len, addr, prot);
  return result == VURO_OK ? OBU_SUCCESS : fail(OBU_EMALFORMED);
}

}  // namespace kandrel
