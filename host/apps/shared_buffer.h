// Memory that both processes see, and the allocator that it comes from.
#pragma once

#include <memory>
#include <mutex>
#include <span>

#include "host/link/memory.h"
#include "host/link/page_runs.h"

namespace kandrel::apps {

class PagePool;

// Whole pages of physical memory, zeroed at first. Any part of it is passed to a module without a copy. It
// stays valid after its shell has ended.
class SharedBuffer {
 public:
  SharedBuffer() = default;
  SharedBuffer(SharedBuffer&& other) noexcept { swap(other); }
  SharedBuffer& operator=(SharedBuffer other) noexcept {
    swap(other);
    return *this;
  }
  ~SharedBuffer() = default;

  // Another owner of the same pages, which are freed with the last. It sees all of them, or the first `size`
  // bytes.
  SharedBuffer share() const { return share(size()); }
  SharedBuffer share(size_t size) const;

  uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  uint8_t* begin() const { return data(); }
  uint8_t* end() const { return data() + size(); }
  uint8_t& operator[](size_t index) const { return bytes_[index]; }

  template <typename T = uint8_t>
  std::span<T> as() const {
    return {reinterpret_cast<T*>(data()), size() / sizeof(T)};
  }

  // Where it lies in physical memory.
  smq_phy_page pages() const;

 private:
  friend class PagePool;
  struct Lease;

  void swap(SharedBuffer& other) noexcept {
    lease_.swap(other.lease_);
    std::swap(bytes_, other.bytes_);
  }

  std::shared_ptr<const Lease> lease_;
  std::span<uint8_t> bytes_;
};

// The physical memory of one shell. Any thread may allocate and free.
class PagePool : public std::enable_shared_from_this<PagePool> {
 public:
  explicit PagePool(size_t size);

  // Empty when there is no room.
  std::optional<SharedBuffer> allocate(size_t size);
  SharedBuffer allocate_or_throw(size_t size);

  size_t bytes_in_use() const;
  const link::PhysicalMemory& memory() const { return memory_; }

 private:
  friend class SharedBuffer;

  void release(std::span<uint8_t> bytes);

  link::PhysicalMemory memory_;
  mutable std::mutex mutex_;
  link::PageRuns free_;  // by offset
};

}  // namespace kandrel::apps
