// Lends pages of the application processor to the RTOS pool VURO_POOL_HLOS, and takes them back. The loader's
// page pool calls these on any thread. They answer what the invocation-queue driver does, without a panic
// check.
#pragma once

#include <cstdint>

#include "platform/base/status.h"

namespace kandrel {

// `address` has the stream id in its top byte. Only the low word of a length counts.
Status kandrel_add_pages_pool(uint64_t address, uint64_t length);
Status kandrel_remove_pages_pool(uint64_t physical, uint64_t length, uint32_t stream_id);

}  // namespace kandrel
