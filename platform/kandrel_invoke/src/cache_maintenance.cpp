// Performs the maintenance that memory objects have recorded, and counts the time that it takes.
#include "platform/base/bounds.h"
#include "platform/base/scope.h"
#include "platform/kandrel_invoke/memory_object.h"
#include "platform/kandrel_invoke/src/counters.h"
#include "port/vuro.h"

namespace kandrel {
namespace {

constexpr uint64_t kWholeCacheThreshold = kMiB;
constexpr uint8_t kWriteBackCacheAttr = 0;

constinit PerfSlot perf_flush, perf_invalidate, perf_commit, perf_ro_invalidate, perf_flush_all;

constexpr NamedCounter kCounters[] = {
    {"perf_flush", &perf_flush},         {"perf_invalidate", &perf_invalidate},
    {"perf_commit", &perf_commit},       {"perf_ro_invalidate", &perf_ro_invalidate},
    {"perf_flush_all", &perf_flush_all},
};

// Runs a Vuro cache call. Only one that succeeds is counted.
template <typename Operation>
int counted(const PerfSlot& slot, Operation operation) {
  perf_entry* counter = slot;
  if (counter == nullptr) return operation();
  const uint64_t start = now_us();
  const int result = operation();
  if (result == VURO_OK) perf_add_usec(counter, now_us() - start);
  return result;
}

Status maintain_now(const char* caller, uint32_t address, uint32_t size, vuro_cache_op_t op) {
  const int result = vuro_mem_cache_clean(address, size, op, VURO_CACHE_DATA);
  if (result == VURO_OK) return OBU_SUCCESS;
  return FAIL_LOGGED(OBU_ECACHE, "Error 0x%x (VuRO error: 0x%x): %s failed for addr 0x%x size 0x%x", result,
                     caller, address, size);
}

Status flush_stream(uint32_t sid, DeferredLog& log) {
  const int result = counted(perf_flush_all, [sid] {
    if (sid != kWholeCache) return vuro_mem_cache_phys_clean2(0, sid, VURO_CACHE_CLEAN_INVALIDATE);
    return vuro_mem_cache_clean(0, 0, VURO_CACHE_CLEAN_INVALIDATE_ALL, VURO_CACHE_DATA);
  });
  if (result == VURO_OK) return OBU_SUCCESS;
  DEFER_ERROR(log, "Error 0x%x (VuRO error: 0x%x): %s failed for SID %d\n", OBU_ECACHE, result,
              "kandrel_mem_flush_all", sid);
  return fail(OBU_ECACHE);
}

// One pending range of a region, on its way to the cache. The owner's mutex is held.
struct RangeWork {
  Status refuse(Status code, int vuro_result = VURO_OK) const {
    DEFER_ERROR(log, "Error 0x%x (VuRO error: 0x%x): %s failed for VA 0x%llx to 0x%llx, size %u\n", code,
                vuro_result, name, range.start, range.end, static_cast<uint32_t>(range.size()));
    return fail(code);
  }

  bool reachable() const { return (range.start | range.end) <= UINT32_MAX; }

  Status perform(vuro_cache_op_t op, const PerfSlot& counter, uint64_t& total) const {
    const int result = counted(
        counter, [&] { return vuro_mem_cache_clean(range.start, range.size(), op, VURO_CACHE_DATA); });
    if (result != VURO_OK) return refuse(OBU_ECACHE, result);
    total += range.size();
    return OBU_SUCCESS;
  }

  const char* name;
  AddressRange range;
  DeferredLog& log;
};

bool wants_maintenance(const kandrel_mem_region& region) {
  return !region.owner->clean &&
         (region.cache_attr == kWriteBackCacheAttr || region.cache_attr == kDefaultCacheAttr);
}

Status kandrel_map_flush(const kandrel_mem_region& region, DeferredLog& log) {
  const RangeWork work{__func__, region.flush, log};
  if (!work.reachable()) return work.refuse(OBU_EUNMAPPABLE);
  if (region.flush.start == 0 || region.flush.end == 0) return OBU_SUCCESS;
  if (region.flush.end <= region.flush.start) return work.refuse(OBU_ENOTFOUND);
  if (!wants_maintenance(region)) return OBU_SUCCESS;
  if (region.perm == 0 || (region.perm & kPermExecute) != 0) return work.refuse(OBU_EREADONLY);
  return work.perform(VURO_CACHE_CLEAN_INVALIDATE, perf_flush, region.owner->flushed_bytes);
}

Status kandrel_map_inv(const kandrel_mem_region& region, DeferredLog& log) {
  const RangeWork work{__func__, region.inv, log};
  if (!work.reachable()) return work.refuse(OBU_EUNMAPPABLE);
  if (region.inv.end <= region.inv.start || !wants_maintenance(region)) return OBU_SUCCESS;
  return work.perform(VURO_CACHE_INVALIDATE, perf_invalidate, region.owner->invalidated_bytes);
}

bool much_is_pending(const kandrel_mem& mem) {
  uint64_t pending = 0;
  for (const kandrel_mem_region& region : mem.regions) pending += region.flush.size() + region.inv.size();
  return pending >= kWholeCacheThreshold;
}

Status sync(kandrel_mem& mem, Status (*maintain)(const kandrel_mem_region&, DeferredLog&), DeferredLog& log) {
  const std::lock_guard guard(mem.mutex);
  if (!mem.clean && much_is_pending(mem)) mem.flush_all = true;
  if (!mem.flush_all) {
    for (const kandrel_mem_region& region : mem.regions) TRY(maintain(region, log));
    return OBU_SUCCESS;
  }
  mem.clean = true;
  TRY(flush_stream(mem.sid, log));
  ++mem.flush_all_count;
  mem.flush_all = false;
  return OBU_SUCCESS;
}

void mark_stream(StreamTable& streams, uint32_t sid) {
  if (sid >= streams.size()) {
    LOG_ERROR("Invalid SID %d\n", sid);
    sid = kWholeCache;
  }
  streams[sid] = 1;
}

void kandrel_mem_deinit() { pl_lib_deinit(_pl_perf); }

Status kandrel_mem_init() {
  if (pl_lib_init(_pl_perf) == OBU_SUCCESS && register_counters(kCounters) == OBU_SUCCESS) return OBU_SUCCESS;
  const ScopeExit undo(kandrel_mem_deinit);
  return FAIL_LOGGED(OBU_ESTART, "Error 0x%x: %s failed\n", __func__);
}

}  // namespace

DEFINE_PLATFORM_LIB(kandrel_mem, kandrel_mem_init, kandrel_mem_deinit)

bool kandrel_mem_needs_flush_all(kandrel_mem& mem, StreamTable& streams) {
  std::unique_lock lock(mem.mutex);
  if (mem.clean) return false;
  const bool needed = much_is_pending(mem);
  lock.unlock();
  for (const kandrel_mem_region& region : mem.regions) mark_stream(streams, stream_id_of(region.pa.start));
  return needed;
}

Status kandrel_mem_sync_flush(kandrel_mem& mem, DeferredLog& log) {
  const Status status = sync(mem, kandrel_map_flush, log);
  if (status != OBU_SUCCESS) DEFER_ERROR(log, "Error 0x%x: %s failed 0x%p\n", status, __func__, &mem);
  return status;
}

Status kandrel_mem_sync_flush(kandrel_mem& mem) {
  DeferredLog log;
  return kandrel_mem_sync_flush(mem, log);
}

Status kandrel_mem_sync_inv(kandrel_mem& mem) {
  DeferredLog log;
  const Status status = sync(mem, kandrel_map_inv, log);
  if (status != OBU_SUCCESS) {
    DEFER_ERROR(log, "Error 0x%x: kandrel mem_sync inv failed for mem 0x%p\n", status, &mem);
  }
  return status;
}

Status kandrel_mem_inv_range(kandrel_mem& mem, uint32_t address, uint32_t size) {
  if (const std::lock_guard guard(mem.mutex); mem.clean) return OBU_SUCCESS;
  return maintain_now(__func__, address, size, VURO_CACHE_INVALIDATE);
}

Status kandrel_mem_flush_range(uint32_t address, uint32_t size) {
  return maintain_now(__func__, address, size, VURO_CACHE_CLEAN_INVALIDATE);
}

Status kandrel_mem_flush_all(uint32_t sid) {
  DeferredLog log;
  return flush_stream(sid, log);
}

Status kandrel_mem_sid_pool_flush_all(const StreamTable* streams) {
  if (streams == nullptr) return kandrel_mem_flush_all(kWholeCache);
  Status results = OBU_SUCCESS;
  for (uint32_t sid = 0; sid < streams->size(); ++sid) {
    if ((*streams)[sid] != 0) results |= kandrel_mem_flush_all(sid);
  }
  return results;
}

}  // namespace kandrel
