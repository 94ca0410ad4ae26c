// What the kernel knows of the process's memory: the mappings that it has made, and the pool of pages that
// the application has lent. The platform driver, the invocation-queue driver and Vuro's library share it.
//
// Any thread may call. Its one mutex is never held across a call to anything but Linux.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "host/drivers/driver.h"
#include "host/drivers/link.h"
#include "host/link/page_runs.h"

namespace kandrel::host {

inline constexpr int32_t kHlosPool = 1;
inline constexpr int32_t kNoFd = -1;

// Pages reach the shell as its own memory (lent to its heaps or to a pool, or the timeline's ring) or as the
// application's shared buffers, one of which may rightly be mapped several times.
struct Mapping {
  enum class Kind {
    kValidated,  // a shared buffer that the application has handed over
    kStatic,     // the same, where the buffers of a call can lie
    kHeap,       // memory that the application has lent to one of the shell's heaps
    kPool,       // pages of kHlosPool
    kOwn,        // the shell's own, which it reaches through all of physical memory, as the timeline's ring
    kAnonymous,
  };

  Kind kind = Kind::kValidated;
  uintptr_t address = 0;
  uint32_t size = 0;    // whole pages
  uint32_t offset = 0;  // in physical memory, unless it is anonymous
  int32_t fd = kNoFd;
};

class AddressSpace {
 public:
  // Makes the mapping, at its `address` if that is free, and sets that to where it lies. OBU_EUNMAPPABLE when
  // Linux refuses. OBU_EDUPLICATE for memory lent to a heap that shares a page with anything that the shell
  // maps, a pool holds or a call in flight keeps, and for a shared buffer that shares one with the shell's
  // own memory.
  int32_t map(Mapping& mapping, uint32_t protection);

  // Keeps these bytes of physical memory for good as the shell's own, which it reaches without a mapping of
  // their own: nothing is lent or mapped over their pages, and a drop of them is refused.
  void keep_own(uint32_t offset, uint32_t size);

  // Removes the whole validated mapping that starts at `address`.
  bool release(uintptr_t address);

  // Answers whether the application may have these pages back: OBU_EMAPREFS while a validated mapping of the
  // fd, or a call in flight with it, still holds any byte that the range covers, however the range lies about
  // its ends. For kNoFd, any mapping, call in flight or pool that holds a byte of it keeps it. It never
  // removes one: only the shell, which made it, can.
  int32_t drop(const link::DropMappings& gone) const;

  // A call in flight keeps the pages of its handles, which the shell may map at any time until the answer.
  void pin(std::span<const Mapping> pages);
  void unpin(std::span<const Mapping> pages);

  // Removes all or part of one mapping of a pool.
  bool unmap(uintptr_t address, uint32_t size);

  // Puts pages of a file, or fresh ones for an `fd` of -1, behind all or part of one anonymous mapping.
  bool back(uintptr_t address, uint32_t size, int fd, uint32_t offset);

  static bool protect(uintptr_t address, uint32_t size, uint32_t protection);

  // With its stream id.
  std::optional<uint64_t> physical_address_of(uintptr_t address) const;

  // Takes no lock: every call asks.
  bool has_static_mappings() const { return static_count_ != 0; }

  // The oldest that holds these bytes of physical memory.
  std::optional<Mapping> static_mapping_of(uint32_t offset, uint32_t size) const;

  // Pages join the pool once, and leave it only while nothing is mapped from them. Like memory lent to a
  // heap, they are refused with OBU_EDUPLICATE while the shell maps, a pool holds or a call in flight keeps
  // any of them.
  int32_t add_to_pool(uint32_t offset, uint32_t size);
  int32_t remove_from_pool(uint32_t offset, uint32_t size);

  // Sets free pages of the pool aside for a mapping, and takes them back if that could not be made.
  std::optional<uint32_t> reserve_pool_pages(uint32_t size);
  void unreserve_pool_pages(uint32_t offset, uint32_t size);

  size_t mapping_count() const;
  uint32_t pool_size() const;

 private:
  template <typename Predicate>
  size_t remove_validated(Predicate chosen);

  // Whether the pages of memory that the application hands over may not be mapped, as `map` says. The caller
  // holds the mutex.
  bool clashes(const Mapping& handed_over) const;

  const link::PhysicalMemory& physical_ = shell_link().physical;
  mutable std::mutex mutex_;
  std::vector<Mapping> mappings_;  // oldest first
  std::vector<Mapping> pins_;      // of the calls in flight, with their fds and offsets
  std::atomic<uint32_t> static_count_ = 0;
  link::PageRuns pool_pages_;
  link::PageRuns free_pool_pages_;
};

inline AddressSpace& address_space() { return instance_of<AddressSpace>(); }

// The drivers' methods that work on it.
int32_t validate_mapping(const Call& call);
int32_t release_range(const Call& call);
int32_t add_pages(const Call& call);
int32_t remove_pages(const Call& call);
int32_t map_remotely(const Call& call);
int32_t unmap_remotely(const Call& call);
int32_t protect_remotely(const Call& call);

}  // namespace kandrel::host
