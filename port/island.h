// Island memory: a small pool of the RTOS's own. Besides mapping from it like any pool, the shell can carve
// regions out of it and give their pages a second address. Each call answers VURO_OK or a Vuro error.
#pragma once

#include <cstdint>

#include "port/vuro.h"

#define VURO_POOL_ISLAND "VUROOS_ISLAND_POOL"

// Never 0.
using vuro_mem_region_t = uint32_t;

enum vuro_mem_mapping_type {
  VURO_MAPPING_BACKED = 0,
  VURO_MAPPING_ADDRESSES_ONLY = 4,  // a range for vuro_mapping_create
};

enum { VURO_CACHE_POLICY_DEFAULT = 7 };

struct vuro_mem_region_attr {
  vuro_mem_mapping_type mapping_type;
  int permissions;
  uintptr_t virtual_address;  // these two are only read back
  uint64_t physical_address;
};

extern "C" {

// Backed, to be read and written.
void vuro_mem_region_attr_init(vuro_mem_region_attr* attr);
void vuro_mem_region_attr_set_perms(vuro_mem_region_attr* attr, int permissions);

int vuro_mem_region_create(vuro_mem_region_t* region, uint32_t size, vuro_mem_pool_t pool,
                           const vuro_mem_region_attr* attr);
int vuro_mem_region_attr_get(vuro_mem_region_t region, vuro_mem_region_attr* attr);
int vuro_mem_region_delete(vuro_mem_region_t region);

// Lays pages of the pool over a region that has only addresses, and takes them away again.
int vuro_mapping_create(uintptr_t address, uint64_t physical, uint32_t size, int cache_policy,
                        int permissions);
int vuro_mapping_remove(uintptr_t address, uint64_t physical, uint32_t size);
}
