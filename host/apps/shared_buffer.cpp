#include "host/apps/shared_buffer.h"

#include <algorithm>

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

struct SharedBuffer::Lease {
  Lease(std::shared_ptr<PagePool> owner, std::span<uint8_t> pages) : pool(std::move(owner)), bytes(pages) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { pool->release(bytes); }

  std::shared_ptr<PagePool> pool;
  std::span<uint8_t> bytes;
};

SharedBuffer SharedBuffer::share(size_t size) const {
  SharedBuffer other;
  other.lease_ = lease_;
  other.bytes_ = {data(), std::min<size_t>(size, whole_pages(bytes_.size()))};
  return other;
}

smq_phy_page SharedBuffer::pages() const {
  if (!lease_) return {};
  return {lease_->pool->memory().address_of(data(), size()).value_or(0), whole_pages(size())};
}

PagePool::PagePool(size_t size) : memory_("kandrel-physical", checked_size(size)) {
  free_.add(0, memory_.bytes().size());
}

std::optional<SharedBuffer> PagePool::allocate(size_t size) {
  SharedBuffer buffer;
  if (size == 0) return buffer;
  if (size > memory_.bytes().size()) return std::nullopt;
  std::unique_lock lock(mutex_);
  const auto offset = free_.take(whole_pages(size));
  lock.unlock();
  if (!offset) return std::nullopt;
  buffer.bytes_ = memory_.bytes().subspan(*offset, size);
  buffer.lease_ = std::make_shared<const SharedBuffer::Lease>(shared_from_this(), buffer.bytes_);
  return buffer;
}

SharedBuffer PagePool::allocate_or_throw(size_t size) {
  auto buffer = allocate(size);
  if (!buffer) throw Error(OBU_ENOMEM, "physical memory has no room for " + std::to_string(size) + " bytes");
  return std::move(*buffer);
}

void PagePool::release(std::span<uint8_t> bytes) {
  const size_t offset = bytes.data() - memory_.bytes().data();
  const size_t size = whole_pages(bytes.size());
  memory_.zero(offset, size);
  const std::lock_guard guard(mutex_);
  free_.add(offset, size);
}

size_t PagePool::bytes_in_use() const {
  const std::lock_guard guard(mutex_);
  return memory_.bytes().size() - free_.total();
}

}  // namespace kandrel::apps
