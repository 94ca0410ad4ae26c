// Memory objects, the platform library "kandrel_mem". An object describes the pages of one call or of one
// standing map, and the cache maintenance that they still need. Users record ranges as they go and have the
// work done later in one pass: by range or, when much is pending, by flushing a stream's whole cache.
//
// Concurrent calls share a standing map's object, so each object has a lock, which is the innermost of all.
#pragma once

#include <array>
#include <cstdint>

#include "platform/base/deferred_log.h"
#include "platform/base/list.h"
#include "platform/base/mutex.h"
#include "platform/base/status.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/platform_libs/platform_libs.h"
#include "port/drivers/invocation.h"

namespace kandrel {

platform_lib_desc* _pl_kandrel_mem();

inline constexpr uint8_t kPermRead = 1;
inline constexpr uint8_t kPermWrite = 2;
inline constexpr uint8_t kPermExecute = 4;
inline constexpr uint8_t kPermReadWrite = kPermRead | kPermWrite;
inline constexpr uint8_t kDefaultCacheAttr = 7;

// Stream id 0 stands for the whole data cache.
inline constexpr uint32_t kWholeCache = 0;

// Non-zero for each stream id whose cache is to be flushed.
using StreamTable = std::array<uint32_t, 16>;

// All zero when there is none.
struct alignas(8) AddressRange {
  static AddressRange of(uint64_t address, uint64_t length) { return {address, address + length}; }

  uint64_t size() const { return end - start; }
  bool holds(uint64_t address, uint64_t length) const {
    return start <= address && address <= end && length <= end - address;
  }

  uint64_t start = 0;
  uint64_t end = 0;
};

struct kandrel_mem;

// A run of whole pages. The mapping log copies it as it lies in memory.
struct kandrel_mem_region : NorveNode {
  AddressRange va;
  AddressRange pa;
  AddressRange flush;  // the hull of all that was recorded; performing it does not clear it
  AddressRange inv;
  uint8_t perm = 0;
  uint8_t cache_attr = 0;
  uint32_t caller_mapped = 0;
  smq_phy_page page{};
  kandrel_mem* owner = nullptr;
  uint32_t reserved[7] = {};
};
static_assert(sizeof(kandrel_mem_region) == 128);

struct kandrel_mem {
  explicit kandrel_mem(uint32_t stream_id) : sid(stream_id) {}
  ~kandrel_mem();

  const uint32_t sid;
  Norve<kandrel_mem_region> regions;  // complete before the object is shared

  Mutex mutex;             // guards the rest, and the regions' pending ranges
  bool clean = true;       // no maintenance is wanted, whatever is recorded
  bool flush_all = false;  // a whole-cache flush is owed

  // Statistics for process dumps.
  uint32_t flush_all_count = 0;
  uint64_t pending_flush_bytes = 0;
  uint64_t pending_inv_bytes = 0;
  uint64_t flushed_bytes = 0;
  uint64_t invalidated_bytes = 0;
};

// Destroying an object performs none of its pending maintenance.
using MemoryObject = RpcPtr<kandrel_mem>;

Status kandrel_mem_create(uint32_t sid, MemoryObject& out);

// Adds a region for `page`, whose first 4 KB page is visible at `va`, and stores the address of its first
// byte. A `va` of 0 asks the platform for a mapping.
Status kandrel_mem_map_page(kandrel_mem& mem, uint64_t* out_va, uint8_t perm, uint8_t cache_attr,
                            const smq_phy_page& page, uint64_t va);

// Record a range for cleaning and invalidating, or for invalidating. OBU_ENOTFOUND unless one region holds
// it.
Status kandrel_mem_set_flush(kandrel_mem& mem, uint64_t va, uint64_t size);
Status kandrel_mem_set_inv(kandrel_mem& mem, uint64_t va, uint64_t size);

void kandrel_mem_dirty(kandrel_mem& mem);
void kandrel_mem_clean(kandrel_mem& mem);

// Whether a dirty object has 1 MiB or more pending. Marks the streams of its regions either way.
bool kandrel_mem_needs_flush_all(kandrel_mem& mem, StreamTable& streams);

// Perform what is recorded, up to the first failure. A whole-cache flush leaves the object clean.
Status kandrel_mem_sync_flush(kandrel_mem& mem);
Status kandrel_mem_sync_inv(kandrel_mem& mem);

// For a caller that holds a lock under which it may not log.
Status kandrel_mem_sync_flush(kandrel_mem& mem, DeferredLog& log);

// Immediate maintenance. The invalidation does nothing for a clean object.
Status kandrel_mem_inv_range(kandrel_mem& mem, uint32_t address, uint32_t size);
Status kandrel_mem_flush_range(uint32_t address, uint32_t size);
Status kandrel_mem_flush_all(uint32_t sid);

// Flushes every marked stream, or the whole cache without a table, and answers the results ORed together.
Status kandrel_mem_sid_pool_flush_all(const StreamTable* streams);

}  // namespace kandrel
