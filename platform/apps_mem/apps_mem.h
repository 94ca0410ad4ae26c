// The client of the application's memory service; <kandrel/apps_mem.h> has the calls that libraries may make.
// Each is a reverse call, so the listener's threads must make none.
#pragma once

#include <kandrel/apps_mem.h>  // IWYU pragma: export

#include "platform/base/status.h"

namespace kandrel {

// Has the application tell the process where an fd's pages are, and take them back.
Status apps_mem_dma_handle_map(int32_t fd, int32_t offset, int32_t size);
Status apps_mem_dma_handle_unmap(int32_t fd, int32_t size);

}  // namespace kandrel
