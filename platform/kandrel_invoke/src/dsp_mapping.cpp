#include "platform/kandrel_invoke/src/dsp_mapping.h"

#include "platform/base/scope.h"
#include "platform/exports/mapping.h"

namespace kandrel {
namespace {

Status kandrel_mem_map_region(const smq_phy_page& page, uint8_t perm, uint8_t cache_attr, uint64_t dsp_addr,
                              DspMapping& mapping) {
  MemoryObject mem;
  uint64_t start = 0;
  Status status = kandrel_mem_create(stream_id_of(page.addr), mem);
  if (status == OBU_SUCCESS) status = kandrel_mem_map_page(*mem, &start, perm, cache_attr, page, dsp_addr);
  TRY(LOG_IF_FAILED(status, "Error 0x%x: %s failed\n", __func__));
  mapping = {AddressRange::of(start, page.size), std::move(mem)};
  return OBU_SUCCESS;
}

}  // namespace

Status make_dsp_mapping(const FdMapRequest& request, const smq_phy_page& page, DspMapping& mapping) {
  uint64_t granted = 0;
  // A mapping that is not used goes back at once, wherever the platform has put it.
  ScopeExit give_back([&] {
    if (granted != 0) kandrel_munmap_va(request.fd, granted, request.len);
  });
  TRY(kandrel_mmap_validate(request.fd, page.addr, request.vaddr, request.len, request.flags,
                            request.cache_attr, request.prot, &granted));
  TRY(kandrel_mem_map_region(page, request.prot, request.cache_attr, granted, mapping));
  give_back.dismiss();
  kandrel_mem_dirty(*mapping.mem);
  return OBU_SUCCESS;
}

Status flush_for_good(kandrel_mem& mem, AddressRange vaddr) {
  const Status recorded = kandrel_mem_set_flush(mem, vaddr.start, vaddr.size());
  if (recorded == OBU_SUCCESS) {
    kandrel_mem_dirty(mem);
    kandrel_mem_sync_flush(mem);
  } else {
    kandrel_mem_flush_all(mem.sid);
  }
  return recorded;
}

}  // namespace kandrel
