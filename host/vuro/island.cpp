// The island pool is a memfd of this process's own, so that a page of it can have two addresses.

#include "host/vuro/island.h"

#include <sys/mman.h>

#include <cstring>
#include <map>
#include <mutex>

#include "host/drivers/driver.h"
#include "host/link/memory.h"
#include "host/link/page_runs.h"

namespace kandrel::host {
namespace {

constexpr uint64_t kPhysicalBase = 0x100000;
constexpr int kAccessBits = PROT_READ | PROT_WRITE | PROT_EXEC;
constexpr int kOnlyAddresses = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

void* pointer(uintptr_t address) { return reinterpret_cast<void*>(address); }

// A region's handle is its address.
class Island {
 public:
  Island() { free_.add(0, kIslandPoolSize); }

  // 0 when there is no room.
  uintptr_t create(uint32_t length, vuro_mem_region_attr attr) {
    const auto size = static_cast<uint32_t>(whole_pages(length));
    const bool backed = attr.mapping_type == VURO_MAPPING_BACKED;
    const std::lock_guard guard(mutex_);
    const auto offset = backed ? free_.take(size) : 0;
    if (!offset) return 0;
    if (backed) std::memset(&memory_.bytes()[*offset], 0, size);
    void* const start = backed ? map(nullptr, *offset, size, attr.permissions, 0)
                               : mmap(nullptr, size, PROT_NONE, kOnlyAddresses, -1, 0);
    if (start == MAP_FAILED) {
      if (backed) free_.add(*offset, size);
      return 0;
    }
    attr.virtual_address = reinterpret_cast<uintptr_t>(start);
    attr.physical_address = backed ? kPhysicalBase + *offset : 0;
    regions_[attr.virtual_address] = {attr, size};
    return attr.virtual_address;
  }

  struct Region {
    vuro_mem_region_attr attr;
    uint32_t size;
  };

  std::optional<Region> find(uintptr_t address) const {
    const std::lock_guard guard(mutex_);
    const auto found = regions_.find(address);
    return found != regions_.end() ? std::optional(found->second) : std::nullopt;
  }

  bool destroy(uintptr_t address) {
    const std::lock_guard guard(mutex_);
    const auto gone = regions_.extract(address);
    if (!gone) return false;
    const auto& [attr, size] = gone.mapped();
    munmap(pointer(address), size);
    if (attr.mapping_type == VURO_MAPPING_BACKED) free_.add(attr.physical_address - kPhysicalBase, size);
    return true;
  }

  bool can_alias(uintptr_t address, uint64_t physical, uint32_t size) const {
    const auto region = find(address);
    return region && region->attr.mapping_type == VURO_MAPPING_ADDRESSES_ONLY && size <= region->size &&
           link::fits(physical - kPhysicalBase, size, kIslandPoolSize);
  }

  void* map(void* address, uint64_t offset, uint32_t size, int permissions, int flags) const {
    return mmap(address, size, permissions & kAccessBits, MAP_SHARED | flags, memory_.fd(),
                static_cast<off_t>(offset));
  }

 private:
  const link::SharedMemory memory_{"kandrel-island", kIslandPoolSize};
  mutable std::mutex mutex_;
  link::PageRuns free_;
  std::map<uintptr_t, Region> regions_;
};

Island& island() { return instance_of<Island>(); }

int result_of(void* mapping) { return mapping != MAP_FAILED ? VURO_OK : VURO_EINVALID; }

}  // namespace

uint64_t map_island_pages(uint32_t size, int protection) {
  const uintptr_t address = island().create(size, {VURO_MAPPING_BACKED, protection});
  return address != 0 ? address : uint64_t{VURO_ENOMEM};
}

bool unmap_island_pages(uintptr_t address, uint64_t size) {
  const auto region = island().find(address);
  return region && region->size == whole_pages(size) && island().destroy(address);
}

VURO_API void vuro_mem_region_attr_init(vuro_mem_region_attr* attr) {
  *attr = {VURO_MAPPING_BACKED, VURO_PROT_READ | VURO_PROT_WRITE};
}

VURO_API void vuro_mem_region_attr_set_perms(vuro_mem_region_attr* attr, int permissions) {
  attr->permissions = permissions;
}

VURO_API int vuro_mem_region_create(vuro_mem_region_t* region, uint32_t size, vuro_mem_pool_t pool,
                                    const vuro_mem_region_attr* attr) {
  if (pool != kIslandPool || size == 0 || size > kIslandPoolSize) return VURO_EINVALID;
  const uintptr_t address = island().create(size, *attr);
  if (address == 0) return VURO_ENOMEM;
  *region = address;
  return VURO_OK;
}

VURO_API int vuro_mem_region_attr_get(vuro_mem_region_t region, vuro_mem_region_attr* attr) {
  const auto found = island().find(region);
  if (found) *attr = found->attr;
  return found ? VURO_OK : VURO_EINVALID;
}

VURO_API int vuro_mem_region_delete(vuro_mem_region_t region) {
  return island().destroy(region) ? VURO_OK : VURO_EINVALID;
}

VURO_API int vuro_mapping_create(uintptr_t address, uint64_t physical, uint32_t size, int /*cache_policy*/,
                                 int permissions) {
  if (!island().can_alias(address, physical, size)) return VURO_EINVALID;
  return result_of(island().map(pointer(address), physical - kPhysicalBase, size, permissions, MAP_FIXED));
}

VURO_API int vuro_mapping_remove(uintptr_t address, uint64_t physical, uint32_t size) {
  if (!island().can_alias(address, physical, size)) return VURO_EINVALID;
  return result_of(mmap(pointer(address), size, PROT_NONE, kOnlyAddresses | MAP_FIXED, -1, 0));
}

}  // namespace kandrel::host
