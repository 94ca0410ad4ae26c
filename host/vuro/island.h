// The island pool, as the rest of Vuro's memory library and tests see it.
#pragma once

#include <cstdint>

#include "port/island.h"

namespace kandrel::host {

inline constexpr vuro_mem_pool_t kIslandPool = 2;
inline constexpr uint32_t kIslandPoolSize = 1 << 20;

// Zeroed pages, or VURO_ENOMEM.
uint64_t map_island_pages(uint32_t size, int protection);

// False unless this is one whole mapping of the pool.
bool unmap_island_pages(uintptr_t address, uint64_t size);

}  // namespace kandrel::host
