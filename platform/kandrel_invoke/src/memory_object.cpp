#include "platform/kandrel_invoke/memory_object.h"

#include <algorithm>

#include "platform/base/bounds.h"
#include "platform/exports/mapping.h"

namespace kandrel {
namespace {

constexpr int kNoMapHandle = -1;
constexpr uint8_t kPermPlatformMapped = 8;

void unmap(const kandrel_mem_region& region) {
  const Status refusal = kandrel_munmap(kNoMapHandle, region.va.start, region.va.size());
  if (refusal == OBU_SUCCESS) return;
  LOG_ERROR("Error 0x%x (VuRO error: 0x%x): %s failed for VA 0x%llx, PA 0x%llx, size %llu \n ",
            fail(OBU_EREGIONUNMAP), refusal, "kandrel_mem_unmap", region.va.start, region.pa.start,
            region.va.size());
}

Status map_through_platform(kandrel_mem& mem, kandrel_mem_region& region, Status& platform_result) {
  region.perm |= kPermPlatformMapped;
  platform_result = kandrel_mmap(kNoMapHandle, &region.va.start, region.pa.start, region.pa.size(),
                                 region.cache_attr, region.perm, 0);
  TRY(platform_result);
  if (region.va.start == 0) return OBU_EUNMAPPABLE;
  kandrel_mem_inv_range(mem, region.va.start + region.page.addr % kPageSize, region.page.size);
  return OBU_SUCCESS;
}

void widen(AddressRange& hull, uint64_t start, uint64_t end) {
  hull.start = hull.start == 0 ? start : std::min(hull.start, start);
  hull.end = std::max(hull.end, end);
}

bool record(kandrel_mem& mem, AddressRange kandrel_mem_region::*hull, uint64_t& total, uint64_t va,
            uint64_t size) {
  kandrel_mem_region* region =
      mem.regions.find_if([&](const kandrel_mem_region& candidate) { return candidate.va.holds(va, size); });
  if (region == nullptr) return false;
  const std::lock_guard guard(mem.mutex);
  widen(region->*hull, va, va + size);
  total += size;
  return true;
}

void set_clean(kandrel_mem& mem, bool clean) {
  const std::lock_guard guard(mem.mutex);
  mem.clean = clean;
}

}  // namespace

kandrel_mem::~kandrel_mem() {
  while (const RpcPtr<kandrel_mem_region> region{regions.pop_front()}) {
    if (region->caller_mapped == 0) unmap(*region);
  }
}

Status kandrel_mem_create(uint32_t sid, MemoryObject& out) {
  MemoryObject mem = make_rpc<kandrel_mem>(sid);
  if (!mem) return FAIL_LOGGED(OBU_ERPCHEAP, "Error 0x%x : %s failed sid %d\n", __func__, sid);
  out = std::move(mem);
  return OBU_SUCCESS;
}

Status kandrel_mem_map_page(kandrel_mem& mem, uint64_t* out_va, uint8_t perm, uint8_t cache_attr,
                            const smq_phy_page& page, uint64_t va) {
  *out_va = 0;
  const uint64_t offset = page.addr % kPageSize;
  const uint64_t length = align_up(offset + page.size, kPageSize);
  Status platform_result = OBU_SUCCESS;
  const auto add_region = [&] {
    RpcPtr<kandrel_mem_region> region = make_rpc<kandrel_mem_region>();
    if (!region) return OBU_ERPCHEAP;
    region->va.start = va;
    region->pa = AddressRange::of(page.addr - offset, length);
    region->perm = perm;
    region->cache_attr = cache_attr;
    region->caller_mapped = va != 0;
    region->page = page;
    region->owner = &mem;
    if (va == 0) TRY(map_through_platform(mem, *region, platform_result));
    region->va.end = region->va.start + length;
    *out_va = region->va.start + offset;
    mem.regions.push_back(*region.release());
    return OBU_SUCCESS;
  };
  return LOG_IF_FAILED(checked(add_region()), "Error 0x%x(VuRO error: 0x%x): %s failed\n", platform_result,
                       __func__);
}

Status kandrel_mem_set_flush(kandrel_mem& mem, uint64_t va, uint64_t size) {
  REQUIRE(record(mem, &kandrel_mem_region::flush, mem.pending_flush_bytes, va, size), OBU_ENOTFOUND);
  return OBU_SUCCESS;
}

Status kandrel_mem_set_inv(kandrel_mem& mem, uint64_t va, uint64_t size) {
  if (record(mem, &kandrel_mem_region::inv, mem.pending_inv_bytes, va, size)) return OBU_SUCCESS;
  return FAIL_LOGGED(OBU_ENOTFOUND, "Error 0x%x: %s va 0x%llx size 0x%llx", __func__, va, size);
}

void kandrel_mem_dirty(kandrel_mem& mem) { set_clean(mem, false); }

void kandrel_mem_clean(kandrel_mem& mem) { set_clean(mem, true); }

}  // namespace kandrel
