// The cache-lock driver keeps the map of the pool and the callers' ranges. No cache knows of either.

#include "port/drivers/cache_lock.h"

#include <kandrel/cache_lock.h>

#include <mutex>

#include "host/drivers/devices.h"
#include "host/drivers/extents.h"

namespace kandrel::host {
namespace {

using port::CacheLockMethod;
using port::kLockedLineSize;

constexpr uint32_t kPoolSize = ZEB_CACHE_LOCK_MAX_SIZE;

bool is_whole_lines(uint32_t size) { return size != 0 && size % kLockedLineSize == 0; }

// invoke holds the mutex for all the private methods. blocks_ maps the offset of each reserved
// block to its size, while ranges_ holds what callers record, which takes no room from the pool.
class CacheLock final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    const std::lock_guard guard(mutex_);
    switch (static_cast<CacheLockMethod>(call.method())) {
      case CacheLockMethod::kReserve:
        return reserve(call);
      case CacheLockMethod::kRelease:
        // An offset lies below kPoolSize and a cookie at or above it, so one number can match in
        // only one of the maps.
        return blocks_.erase(call.word(0)) + ranges_.erase(call.word(0)) != 0 ? OBU_SUCCESS : OBU_ENOTFOUND;
      case CacheLockMethod::kBlockSize:
        // Asks contains first, since operator[] would add an empty block.
        return blocks_.contains(call.word(0)) ? call.output(1, blocks_[call.word(0)]) : OBU_ENOTFOUND;
      case CacheLockMethod::kLargestFree:
        return call.output(0, largest_gap(blocks_, kPoolSize).size);
      case CacheLockMethod::kTotalLocked:
        return call.output(0, total());
      case CacheLockMethod::kRecordRange:
        return record(call);
      case CacheLockMethod::kFindRange:
        return find(call);
    }
    return OBU_EREFUSED;
  }

 private:
  int32_t reserve(const Call& call) {
    // Checked before anything is recorded, so a refused call leaves blocks_ as it was.
    if (!is_whole_lines(call.word(0)) || call.word(1) == 0) return OBU_EBADARG;
    const auto block = first_fit(blocks_, kPoolSize, call.word(0), kLockedLineSize);
    if (!block) return OBU_ENOMEM;
    blocks_[block->offset] = block->size;
    return call.output(1, block->offset);
  }

  int32_t record(const Call& call) {
    if (!is_whole_lines(call.word(0)) || call.word(1) % kLockedLineSize != 0 || call.word(2) == 0) {
      return OBU_EBADARG;
    }
    // One above the highest cookie still held: the first is kPoolSize, the next kPoolSize + 1, and
    // releasing that one lets the following record use it again.
    const uint32_t cookie = ranges_.empty() ? kPoolSize : ranges_.rbegin()->first + 1;
    ranges_[cookie] = {call.word(1), call.word(0)};
    return call.output(2, cookie);
  }

  // The newest, when several start there.
  int32_t find(const Call& call) const {
    // Each new cookie is the highest, so the reverse walk meets the newest first.
    const auto found = std::find_if(ranges_.rbegin(), ranges_.rend(),
                                    [&](const auto& entry) { return entry.second.offset == call.word(1); });
    if (found == ranges_.rend()) {
      // A miss still answers a size of zero.
      call.output(0, uint32_t{0});
      return OBU_ENOTFOUND;
    }
    call.output(0, found->second.size);
    return call.output(2, found->first);
  }

  uint32_t total() const {
    uint32_t sum = 0;
    for (const auto& [offset, size] : blocks_) sum += size;
    // Ranges that overlap count in full each time.
    for (const auto& [cookie, range] : ranges_) sum += range.size;
    return sum;
  }

  std::mutex mutex_;
  Blocks blocks_;
  std::map<uint32_t, Extent> ranges_;  // by cookie, which lies above every offset
};

}  // namespace

Driver& cache_lock_driver() { return instance_of<CacheLock>(); }

}  // namespace kandrel::host
