// What the heaps and the loader's page pool have in common when they deal in the application's memory.
#pragma once

#include <kandrel/apps_mem.h>

#include <cstdint>

#include "platform/base/status.h"
#include "port/apps/apps_mem.h"
#include "port/drivers/invocation.h"
#include "port/vuro.h"

namespace kandrel::heap {

// Asks for new memory, and stores its physical address with the stream id.
inline Status request_pages(uint32_t request_flags, uint32_t size, uint64_t& address) {
  constexpr int32_t kHeapId = 0;
  constexpr uint32_t kIonFlags = 0xa0000000;
  uint64_t in_application = 0;
  return apps_mem_request_map64(kHeapId, kIonFlags, request_flags, 0, size, &in_application, &address);
}

// Both are 0 for an address without a physical page.
struct PhysicalAddress {
  static PhysicalAddress of(uintptr_t address) {
    PhysicalAddress found;
    vuro_lookup_physaddr_64_2(address, vuro_process_get_id(), &found.address, &found.sid);
    return found;
  }

  uint64_t encoded() const { return with_stream_id(address, sid); }

  uint64_t address = 0;
  uint8_t sid = 0;
};

}  // namespace kandrel::heap
