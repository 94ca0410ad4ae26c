// The process-group service on const handle 1, through which the application processor maps its buffers into
// the process and removes them again. Any dispatcher thread serves it, the main thread included.
#pragma once

#include <kandrel/remote.h>

#include <cstdint>

#include "platform/base/status.h"

namespace kandrel {

int32_t olmi_process_group_skel_invoke(uint32_t sc, remote_arg* pra);

// Maps the one page record in `pages` as `flags` say, and stores the address through `vaddrout`, 0 for the
// kinds that map nothing. OBU_EBADARG when `vaddrout` is null.
Status olmi_process_group_mem_map(int32_t pgid, int32_t fd, uint32_t offset, uint32_t flags, uint64_t vaddrin,
                                  const uint8_t* pages, uint32_t pagesLen, uint64_t* vaddrout,
                                  const uint8_t* reserved, uint32_t reservedLen);

// The same without an fd, for a 32-bit address. `vaddrout` may be null; otherwise it receives the address, 0
// after a failure.
Status olmi_process_group_mmap(int32_t pgid, uint32_t flags, uint32_t vaddrin, const uint8_t* pages,
                               uint32_t pagesLen, uint32_t* vaddrout);

// Retired. The engine calls it directly for a process-kill message.
constexpr Status olmi_process_group_destroy(int32_t /*pgid*/) { return OBU_EREFUSED; }

}  // namespace kandrel
