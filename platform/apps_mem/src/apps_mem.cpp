#include "platform/apps_mem/apps_mem.h"

#include "platform/listener/stub.h"
#include "port/apps/apps_mem.h"

namespace kandrel {
namespace {

using enum AppsMemMethod;
using stub::in;
using stub::out;

constexpr uint8_t kRoutines[] = {0, 1, 2, 3, 4, 5, 6, 1};
constexpr stub::Interface<AppsMemMethod> apps_mem(kAppsMemName, kRoutines);

}  // namespace

extern "C" int apps_mem_request_map(int32_t heapid, uint32_t ion_flags, uint32_t rflags, uint32_t vin,
                                    int32_t len, uint32_t* vapps, uint32_t* volmi) {
  return apps_mem.call(kRequestMap,
                       {in(heapid), in(ion_flags), in(rflags), in(vin), in(len), out(vapps), out(volmi)});
}

extern "C" int apps_mem_request_unmap(uint32_t volmi, int32_t len) {
  return apps_mem.call(kRequestUnmap, {in(volmi), in(len)});
}

extern "C" int apps_mem_request_map64(int32_t heapid, uint32_t ion_flags, uint32_t rflags, uint64_t vin,
                                      int64_t len, uint64_t* vapps, uint64_t* volmi) {
  return apps_mem.call(kRequestMap64,
                       {in(heapid), in(ion_flags), in(rflags), in(vin), in(len), out(vapps), out(volmi)});
}

extern "C" int apps_mem_request_unmap64(uint64_t volmi, int64_t len) {
  return apps_mem.call(kRequestUnmap64, {in(volmi), in(len)});
}

extern "C" int apps_mem_share_map(int32_t fd, int32_t size, uint64_t* vapps, uint64_t* volmi) {
  return apps_mem.call(kShareMap, {in(fd), in(size), out(vapps), out(volmi)});
}

extern "C" int apps_mem_share_unmap(uint64_t volmi, int32_t size) {
  return apps_mem.call(kShareUnmap, {in(volmi), in(size)});
}

Status apps_mem_dma_handle_map(int32_t fd, int32_t offset, int32_t size) {
  return apps_mem.call(kDmaHandleMap, {in(fd), in(offset), in(size)});
}

Status apps_mem_dma_handle_unmap(int32_t fd, int32_t size) {
  return apps_mem.call(kDmaHandleUnmap, {in(fd), in(size)});
}

}  // namespace kandrel
