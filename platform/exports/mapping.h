// Memory of the application processor can be used only once the platform driver has validated it and given
// it an address. The heaps and the invocation engine ask here, on any thread; there is no state and no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/status.h"
#include "port/drivers/platform.h"

namespace kandrel {

// A `dsp_va` of 0 lets the driver choose. When it grants another address than the one asked for, the answer
// is OBU_EADDRESS and `*granted` holds that address all the same.
Status kandrel_mmap_validate(int fd, uint64_t iova, uint64_t dsp_va, uint64_t size, uint32_t flags,
                             uint32_t mode, uint32_t perm, uint64_t* granted);

// Gives a validated range back.
Status kandrel_munmap_va(int fd, uint64_t va, uint64_t length);

// A user process may not map for itself: both log that, write nothing and answer OBU_EREFUSED.
Status kandrel_mmap(int handle, uint64_t* dsp_va, uint64_t iova, uint64_t size, uint32_t cache_attr,
                    uint32_t perm, uint32_t flags);
Status kandrel_munmap(int handle, uint64_t va, uint64_t size);

// The runtime linker's hook for mapping a shared load. Always answers the address -1.
void* rtld_mmap_shared_zox(void* address, size_t length, int protection, int flags, int fd, uint32_t offset,
                           void* context);

// Releases a preloaded image. OBU_ENOTOFFERED for that of a shared load.
Status rtld_munmap_shared_zox(void* address, size_t length, const port::rtld_map_desc* desc);

}  // namespace kandrel
