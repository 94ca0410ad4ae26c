#include "host/apps/shared_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "host/apps/result.h"

namespace kandrel::apps {
namespace {

size_t checked_size(size_t size) {
  if (size < kDriverPageSize || size > link::PhysicalMemory::kMaxSize) {
    throw Error(OBU_ESIZE, "the size of physical memory must lie between 4 KB and 1 GB");
  }
  return whole_pages(size);
}

}  // namespace

SharedBuffer::~SharedBuffer() {
  if (pool_) pool_->release(bytes_);
}

smq_phy_page SharedBuffer::pages() const {
  if (!pool_) return {};
  return {pool_->memory().address_of(data(), size()).value_or(0), whole_pages(size())};
}

PagePool::PagePool(size_t size) : memory_("kandrel-physical", checked_size(size)) {
  free_runs_[0] = memory_.bytes().size();
}

std::optional<SharedBuffer> PagePool::allocate(size_t size) {
  SharedBuffer buffer;
  if (size == 0) return buffer;
  const std::lock_guard guard(mutex_);
  const auto run = std::find_if(free_runs_.begin(), free_runs_.end(),
                                [size](const auto& free) { return free.second >= size; });
  if (run == free_runs_.end()) return std::nullopt;

  const auto [offset, available] = *run;
  const size_t taken = whole_pages(size);
  free_runs_.erase(run);
  if (available > taken) free_runs_[offset + taken] = available - taken;
  buffer.pool_ = shared_from_this();
  buffer.bytes_ = memory_.bytes().subspan(offset, size);
  return buffer;
}

void PagePool::release(std::span<uint8_t> bytes) {
  size_t size = whole_pages(bytes.size());
  // Giving the pages back to the system also zeroes them for their next owner.
  if (madvise(bytes.data(), size, MADV_REMOVE) != 0) std::memset(bytes.data(), 0, size);

  const size_t offset = bytes.data() - memory_.bytes().data();
  const std::lock_guard guard(mutex_);
  if (const auto after = free_runs_.extract(offset + size)) size += after.mapped();
  const auto next = free_runs_.lower_bound(offset);
  const auto before = next == free_runs_.begin() ? free_runs_.end() : std::prev(next);
  if (before != free_runs_.end() && before->first + before->second == offset) {
    before->second += size;
  } else {
    free_runs_[offset] = size;
  }
}

size_t PagePool::bytes_in_use() const {
  const std::lock_guard guard(mutex_);
  size_t used = memory_.bytes().size();
  for (const auto& run : free_runs_) used -= run.second;
  return used;
}

}  // namespace kandrel::apps
