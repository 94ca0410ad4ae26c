// Standing maps: buffers that the application processor maps into the process outside any call, and finds
// again by address. Some kinds get a DSP mapping and a memory object; the others only record a range.
//
// Any thread may call. The global kinds have a mutex of their own, which is never held with the state's.
#pragma once

#include <cstdint>

#include "platform/kandrel_invoke/invoke_process.h"
#include "platform/kandrel_invoke/memory_object.h"

namespace kandrel {

// The flags word of a map. The application processor chooses it, so any other value can occur.
enum MapFlags : uint32_t {
  // Standing maps with a DSP mapping. A call's buffers can lie in the first kind.
  kMapStatic = 0,
  kMapStandalone = 6,
  // Standing maps that are only recorded.
  kMapAdded = 0x1000,
  kMapAdded5 = 0x5000,
  kMapAdded9 = 0x9000,
  kMapProtectedZone = 0x2000,
  // The same, but belonging to no process.
  kMapGlobal4 = 4,
  kMapGlobal8 = 8,
  kMapGlobal3 = 0x3000,
  // Accepted and ignored.
  kMapNothing4 = 0x4000,
  kMapNothing6 = 0x6000,
  kMapInvalid = 1,

  // Fd maps. Hosted code can take no reference on the private kinds.
  kMapFd = 2,  // mapped at once
  kMapFdPrivate = 0x11,
  kMapFdDelayed = 3,  // mapped on first use
  kMapFdUnmapped = 0x10,
  kMapFdPrivateDelayed = 0x12,
  KANDREL_MAP_DMAHANDLE = 5,  // met among the handles of a call
};

// Only `refs` and the links change after creation.
struct static_map : NorveNode {
  uint32_t refs = 1;
  uint32_t flags = 0;
  int32_t fd = -1;
  AddressRange vaddr;   // on the DSP; the page record's range for a kind that is only recorded
  AddressRange remote;  // in the application, when that is known
  AddressRange paddr;   // of a mapped kind
  MemoryObject mem;     // likewise
};

// `vaddr` is the buffer's address in the application, or 0. Stores the start of the map.
Status kandrel_invoke_mmap_create(kandrel_invoke_process& state, int32_t fd, uint32_t flags, uint64_t vaddr,
                                  const smq_phy_page& page, uint64_t* vaddrout);

// In all of these a range names the oldest map that starts exactly there and holds it whole. They answer
// OBU_ENOMAPPING when there is none.

// For maps of kMapStatic and of the global kinds. The last release frees the map, be it the creator's. A
// reference that would raise the count past its top is refused with OBU_EMAPREFS.
Status kandrel_invoke_mmap_addref(kandrel_invoke_process& state, uint32_t vaddr, uint32_t len,
                                  uint32_t flags);
Status kandrel_invoke_mmap_release(kandrel_invoke_process& state, uint32_t vaddr, uint32_t len);

// The flags of the fd's map, or else of the standing map of the range.
Status kandrel_invoke_find_map(kandrel_invoke_process& state, int32_t fd, uint64_t buf, uint64_t len,
                               uint32_t* flags);

// A map that has other references stays, and counts as not found.
Status kandrel_invoke_mmap_destroy(kandrel_invoke_process& state, uint64_t buf, uint64_t len);

}  // namespace kandrel
