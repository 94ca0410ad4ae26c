/* Memory of the application, mapped into this process. Each call is a reverse call (<kandrel/remote.h>), and
 * answers OBU_ENOTOPEN when the application has no memory service. `vapps` gets the application's address and
 * `volmi` the DSP's, both only on success. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Maps `len` bytes at the application's address `vin`, or new memory when that is 0. `heapid` and `ion_flags`
 * go to its allocator, and `rflags` chooses the kind of mapping. */
int apps_mem_request_map(int32_t heapid, uint32_t ion_flags, uint32_t rflags, uint32_t vin, int32_t len,
                         uint32_t* vapps, uint32_t* volmi);
int apps_mem_request_unmap(uint32_t volmi, int32_t len);

int apps_mem_request_map64(int32_t heapid, uint32_t ion_flags, uint32_t rflags, uint64_t vin, int64_t len,
                           uint64_t* vapps, uint64_t* volmi);
int apps_mem_request_unmap64(uint64_t volmi, int64_t len);

/* Maps a buffer that the application already has. */
int apps_mem_share_map(int32_t fd, int32_t size, uint64_t* vapps, uint64_t* volmi);
int apps_mem_share_unmap(uint64_t volmi, int32_t size);

#ifdef __cplusplus
}
#endif
