// The hooks through which Vuro's library changes the process's address space. The shell defines them, and
// passes each on to the invocation-queue driver.
#pragma once

#include <cstdint>

extern "C" {

// Both answer the mapped address or, in its place, the driver's error. Vuro tries the second form first, and
// the other when that answers VURO_EUNSUPPORTED.
uint32_t vuro_mem_mmap_remote(uint32_t address, uint32_t length, uint32_t protection, uint32_t flags,
                              uint32_t pool, uint64_t physical);
uint64_t vuro_mem_mmap_remote2(uint64_t address, uint32_t length, uint32_t protection, uint32_t flags,
                               uint32_t pool, uint64_t physical, uint32_t stream_id);

int32_t vuro_mem_munmap_remote(uint32_t address, uint32_t length, uint32_t flags);
int32_t vuro_mem_mprotect_remote(uint32_t address, uint32_t length, uint32_t protection);

}  // extern "C"
