// Locks memory into the L2 cache. The driver keeps the books, so only the pool's set-up needs a lock.
#include "port/drivers/cache_lock.h"

#include <kandrel/cache_lock.h>

#include "platform/base/bounds.h"
#include "platform/base/status.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/zox_portal/driver_call.h"

#define CACHE_LOG(...) ZEB_debug_v2(ZEB_LOG_HIGH, "tarsel_cachelock_client", __LINE__, __VA_ARGS__)

// Yields `status`, after a line if it is a failure. The status is the format's first argument.
#define CACHE_LOG_IF_FAILED(status, format, ...)                                       \
  ({                                                                                   \
    const Status logged_ = (status);                                                   \
    if (logged_ != OBU_SUCCESS) CACHE_LOG(format, logged_ __VA_OPT__(, ) __VA_ARGS__); \
    logged_;                                                                           \
  })

namespace kandrel {
namespace {

using port::CacheLockMethod;
using port::kLockedLineSize;

constexpr Status kNoDriver = -1;
constexpr Status kBadArgument = 1;
constexpr Status kNotRecorded = 2;
constexpr Status kNotLocked = 3;

constexpr uint32_t kPoolSize = ZEB_CACHE_LOCK_MAX_SIZE;
constexpr uint32_t kPoolAlignment = 128 * kKiB;

constinit LazyDevice driver(port::kCacheLockDevice);
constinit Mutex pool_lock;
constinit std::atomic<uintptr_t> pool_start = 0;  // never freed
constinit uint64_t pool_physical = 0;             // written before `pool_start`

bool open_for(const char* purpose) {
  if (driver.open()) return true;
  CACHE_LOG("ZOX open failed in %s, return value: %d", purpose, kNoDriver);
  return false;
}

bool set_up_pool() {
  const std::lock_guard guard(pool_lock);
  if (pool_start != 0) return true;
  const uintptr_t start = address_of(__wrap_memalign(kPoolAlignment, kPoolSize));
  if (start == 0) {
    CACHE_LOG("Failed to allocate memory pool for cache locking");
    return false;
  }
  pool_physical = vuro_lookup_physaddr_64(start);
  if (pool_physical == 0) CACHE_LOG("Failed to get physical address for virtual address");
  pool_start = start;
  return true;
}

bool is_lockable(uint32_t size) {
  if (size != 0 && size <= kPoolSize) return true;
  CACHE_LOG(
      "Invalid input size %u bytes for cache locking request, valid memory size range is: 0<size<=%u bytes",
      size, kPoolSize);
  return false;
}

Status lock_block(uint32_t size, uint32_t& offset) {
  TRY(CACHE_LOG_IF_FAILED(driver.invoke(CacheLockMethod::kReserve, size, &offset, pool_start.load()),
                          "Failed to get address offset for cache locking, return value: %d, input size: %u",
                          size));
  const Status locked = CACHE_LOG_IF_FAILED(vuro_mem_l2cache_line_lock(pool_start + offset, size),
                                            "Failed to lock cache, return value: %d, input size: %u", size);
  if (locked != OBU_SUCCESS) {
    CACHE_LOG_IF_FAILED(driver.invoke(CacheLockMethod::kRelease, offset),
                        "Failed to release address offset, return value: %d, input size: %u", size);
  }
  return locked;
}

Status unlock_block(void* block, uint32_t offset) {
  uint32_t size = 0;
  TRY(CACHE_LOG_IF_FAILED(
      driver.invoke(CacheLockMethod::kBlockSize, offset, &size),
      "Failed to get memory block size for cache unlocking, return value: %d, input virtual address: %p",
      block));
  TRY(CACHE_LOG_IF_FAILED(vuro_mem_l2cache_line_unlock(address_of(block), size),
                          "Failed to unlock cache, return value: %d, input virtual address: %p", block));
  return CACHE_LOG_IF_FAILED(driver.invoke(CacheLockMethod::kRelease, offset),
                             "Failed to release address offset, return value: %d, input virtual address: %p",
                             block);
}

Status forget_range(uint32_t cookie) {
  return CACHE_LOG_IF_FAILED(driver.invoke(CacheLockMethod::kRelease, cookie),
                             "Failed to release address offset, return value: %d");
}

int query_size(CacheLockMethod method, const char* what) {
  uint32_t size = 0;
  const Status answer = driver.invoke(method, &size);
  if (answer == OBU_SUCCESS) return static_cast<int>(size);
  CACHE_LOG("Query API to get the %s failed, return value: %d", what, answer);
  return kNoDriver;
}

}  // namespace

extern "C" {

void* ZEB_cache_lock(uint32_t size, uint64_t* physical) {
  if (!is_lockable(size) || !open_for("cache locking request") || !set_up_pool()) return nullptr;
  uint32_t offset = 0;
  if (lock_block(align_up(size, kLockedLineSize), offset) != OBU_SUCCESS) return nullptr;
  if (physical != nullptr) *physical = pool_physical != 0 ? pool_physical + offset : 0;
  return pointer_to(pool_start + offset);
}

int ZEB_cache_unlock(void* block) {
  if (block == nullptr) {
    CACHE_LOG("Invalid virtual address for cache unlock request, input virtual address: %p", block);
    return kBadArgument;
  }
  if (pool_start == 0) {
    CACHE_LOG("Memory pool has not been allocated");
    return kBadArgument;
  }
  if (!open_for("cache unlock request")) return kNoDriver;
  const uint32_t offset = address_of(block) - pool_start;
  if (offset >= kPoolSize) {
    CACHE_LOG("Address offset %u is out of range, input virtual address: %p", offset, block);
    return kBadArgument;
  }
  return unlock_block(block, offset);
}

int ZEB_cache_lock_addr(void* address, uint32_t size) {
  if (!is_lockable(size)) return kBadArgument;
  if (!open_for("cache locking request")) return kNoDriver;
  const uintptr_t start = align_down(address_of(address), kLockedLineSize);
  const uint32_t length = align_up(address_of(address) - start + size, kLockedLineSize);
  uint32_t cookie = 0;
  if (const Status answer = driver.invoke(CacheLockMethod::kRecordRange, length, start, &cookie)) {
    CACHE_LOG(
        "Cache lock info addition for given virtual address: %p and memory size: %u bytes failed, return "
        "value: %d",
        pointer_to(start), length, answer);
    return answer;
  }
  const int locked = vuro_mem_l2cache_line_lock(start, length);
  if (locked == VURO_OK) return OBU_SUCCESS;
  CACHE_LOG("Cache lock failed, return value: %d, virtual address: %p and size: %u", locked,
            pointer_to(start), length);
  forget_range(cookie);
  return kNotLocked;
}

int ZEB_cache_unlock_addr(void* address) {
  if (!open_for("cache unlock request")) return kNoDriver;
  const uintptr_t start = align_down(address_of(address), kLockedLineSize);
  uint32_t size = 0;
  uint32_t cookie = 0;
  driver.invoke(CacheLockMethod::kFindRange, &size, start, &cookie);
  if (size == 0) {
    CACHE_LOG("Failed to get memory size for cache unlock of given virtual address: %p", address);
    return kNotRecorded;
  }
  const uint32_t length = align_up(size, kLockedLineSize);
  TRY(CACHE_LOG_IF_FAILED(
      vuro_mem_l2cache_line_unlock(start, length),
      "Failed to unlock cache, return value: %d, input virtual address: %p, memory size %d bytes", address,
      length));
  return forget_range(cookie);
}

int ZEB_query_avail_cachelock() {
  if (!open_for("available cachelock query")) return kNoDriver;
  set_up_pool();
  return query_size(CacheLockMethod::kLargestFree, "size of max contiguous availablememory block");
}

int ZEB_query_total_cachelock() {
  if (!open_for("total cachelock query")) return kNoDriver;
  return query_size(CacheLockMethod::kTotalLocked, "total locked cache size");
}

}  // extern "C"

}  // namespace kandrel
