/*
 * Keeps one record of the process's memory under one mutex: the mappings, the pins of calls in
 * flight, and two sets of pool pages, all of them and the free ones. Whatever the application
 * hands over passes clashes before it is recorded, by map or by add_to_pool. Pool pages go from
 * add_to_pool through reserve_pool_pages to a kPool mapping, and unmap clears and frees them
 * again. drop changes nothing: it compares a range with the mappings, the pins and the pool, and
 * answers whether something still holds it.
 */
#include "host/drivers/address_space.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>

#include "port/vuro.h"

namespace kandrel::host {
namespace {

using Kind = Mapping::Kind;

static_assert(VURO_PROT_READ == PROT_READ && VURO_PROT_WRITE == PROT_WRITE && VURO_PROT_EXEC == PROT_EXEC);

int access_of(uint32_t protection) {
  return static_cast<int>(protection & (PROT_READ | PROT_WRITE | PROT_EXEC));
}

void* pointer(uintptr_t address) { return reinterpret_cast<void*>(address); }

// The kinds that release removes. unmap takes pool and anonymous mappings, and neither of the two
// takes kOwn.
bool is_validated(const Mapping& mapping) {
  return mapping.kind == Kind::kValidated || mapping.kind == Kind::kStatic || mapping.kind == Kind::kHeap;
}

bool is_own_memory(const Mapping& mapping) {
  return mapping.kind == Kind::kHeap || mapping.kind == Kind::kPool || mapping.kind == Kind::kOwn;
}

bool share_pages(const Mapping& one, const Mapping& other) {
  return one.offset < uint64_t{other.offset} + other.size && other.offset < uint64_t{one.offset} + one.size;
}

// Whether `size` bytes that begin `distance` into the mapping end inside it.
bool holds(const Mapping& mapping, uint32_t distance, uint32_t size) {
  // Compares with what is left, since distance + size could wrap: 0x1000 + 0xFFFFF000 is 0 in 32
  // bits.
  return distance < mapping.size && size <= mapping.size - distance;
}

Mapping part_of(Mapping mapping, uint32_t from, uint32_t to) {
  mapping.address += from;
  mapping.offset += from;
  mapping.size = to - from;
  return mapping;
}

// One page-table entry can cover a range whose size is a power of two only if it starts on a multiple of it.
void* map_aligned(uint32_t size, int access) {
  if (size > UINT32_MAX / 2) return MAP_FAILED;
  void* wide = mmap(nullptr, 2 * size, access, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (wide == MAP_FAILED) return wide;
  const auto low = reinterpret_cast<uintptr_t>(wide);
  // The distance up to the next multiple of size. For a size of 0x10000 and low at 0x7F3000, lead
  // is 0xD000, the result 0x800000, and 0x3000 bytes remain to unmap behind it.
  const uint32_t lead = -low & (size - 1);
  if (lead != 0) munmap(wide, lead);
  munmap(pointer(low + lead + size), size - lead);
  return pointer(low + lead);
}

// Offsets in physical memory, from `start` up to `end`.
struct Run {
  uint64_t start;
  uint64_t end;
};

// What a range of addresses covers of physical memory, which both forms of its addresses reach, even when the
// range runs past its end or wraps round: the application may ask about any range.
std::vector<Run> offsets_covered(uint64_t address, uint64_t size, uint64_t total) {
  const bool wraps = size > UINT64_MAX - address;
  // A range that wraps becomes two pieces: 0x2000 bytes from 0xFFFFFFFFFFFFF000 also cover 0 up to
  // 0x1000.
  const Run pieces[] = {{address, wraps ? UINT64_MAX : address + size}, {0, wraps ? address + size : 0}};
  std::vector<Run> covered;
  for (const uint64_t base : {uint64_t{link::PhysicalMemory::kBase}, link::PhysicalMemory::address_at(0)}) {
    for (const Run& piece : pieces) {
      const uint64_t start = std::max(piece.start, base);
      const uint64_t end = std::min(piece.end, base + total);
      if (start < end) covered.push_back({start - base, end - base});
    }
  }
  return covered;
}

}  // namespace

int32_t AddressSpace::map(Mapping& mapping, uint32_t protection) {
  const bool anonymous = mapping.kind == Kind::kAnonymous;
  const bool aligned = anonymous && mapping.address == 0 && std::has_single_bit(mapping.size);
  // Held from the check until the mapping is recorded, so that two that clash cannot both pass.
  const std::lock_guard guard(mutex_);
  // Pool mappings skip the check: add_to_pool has made it, and clashes would find their own pages
  // in pool_pages_.
  if (is_validated(mapping) && clashes(mapping)) return OBU_EDUPLICATE;
  void* start = aligned ? map_aligned(mapping.size, access_of(protection))
                        : mmap(pointer(mapping.address), mapping.size, access_of(protection),
                               anonymous ? MAP_PRIVATE | MAP_ANONYMOUS : MAP_SHARED,
                               anonymous ? -1 : physical_.fd(), static_cast<off_t>(mapping.offset));
  if (start == MAP_FAILED) return OBU_EUNMAPPABLE;
  // Without MAP_FIXED the address is only a hint, so Linux may have chosen another.
  mapping.address = reinterpret_cast<uintptr_t>(start);
  mappings_.push_back(mapping);
  if (mapping.kind == Kind::kStatic) ++static_count_;
  return OBU_SUCCESS;
}

// Rounds out to whole pages: with 4 KiB pages, 0x1000 bytes at 0x1234 keep 0x2000 bytes from
// 0x1000.
void AddressSpace::keep_own(uint32_t offset, uint32_t size) {
  const uint32_t first = offset - offset % kDriverPageSize;
  const std::lock_guard guard(mutex_);
  mappings_.push_back({.kind = Kind::kOwn,
                       .address = reinterpret_cast<uintptr_t>(physical_.bytes().data()) + first,
                       .size = static_cast<uint32_t>(whole_pages(uint64_t{offset} + size - first)),
                       .offset = first});
}

// Two shared buffers may overlap; a clash with a mapping needs own memory on at least one side.
// Pages in the pool clash whatever is handed over, and pins only with own memory.
bool AddressSpace::clashes(const Mapping& handed_over) const {
  const bool own = is_own_memory(handed_over);
  if (pool_pages_.overlaps(handed_over.offset, handed_over.size)) return true;
  // The pages of a call's handles may be mapped at any time until its answer.
  if (own && std::any_of(pins_.begin(), pins_.end(),
                         [&](const Mapping& pin) { return share_pages(pin, handed_over); }))
    return true;
  return std::any_of(mappings_.begin(), mappings_.end(), [&](const Mapping& mapping) {
    return mapping.kind != Kind::kAnonymous && (own || is_own_memory(mapping)) &&
           share_pages(mapping, handed_over);
  });
}

template <typename Predicate>
size_t AddressSpace::remove_validated(Predicate chosen) {
  const std::lock_guard guard(mutex_);
  // The predicate also unmaps, which works because erase_if asks it once for each element.
  return std::erase_if(mappings_, [&](const Mapping& mapping) {
    if (!is_validated(mapping) || !chosen(mapping)) return false;
    munmap(pointer(mapping.address), mapping.size);
    if (mapping.kind == Kind::kStatic) --static_count_;
    return true;
  });
}

bool AddressSpace::release(uintptr_t address) {
  return remove_validated([=](const Mapping& mapping) { return mapping.address == address; }) != 0;
}

int32_t AddressSpace::drop(const link::DropMappings& gone) const {
  // A size of zero or a range outside physical memory covers nothing, so the answer is then
  // OBU_SUCCESS.
  const std::vector<Run> covered = offsets_covered(gone.address, gone.size, physical_.bytes().size());
  const auto covers_some = [&](uint64_t offset, uint64_t size) {
    return std::any_of(covered.begin(), covered.end(),
                       [&](const Run& run) { return offset < run.end && run.start < offset + size; });
  };
  // Pages that no fd names go back only once nothing of the shell holds them, whatever fd it came by; a drop
  // that names an fd answers for that fd alone, since one buffer may have several.
  const auto holds_some = [&](const Mapping& mapping) {
    return (gone.fd == kNoFd || mapping.fd == gone.fd) && covers_some(mapping.offset, mapping.size);
  };
  const std::lock_guard guard(mutex_);
  const bool mapped = std::any_of(mappings_.begin(), mappings_.end(), [&](const Mapping& mapping) {
    return mapping.kind != Kind::kAnonymous && holds_some(mapping);
  });
  const bool pinned = std::any_of(pins_.begin(), pins_.end(), holds_some);
  // Pool pages are recorded without an fd, so only a drop for kNoFd can ask about them.
  const bool pooled = gone.fd == kNoFd && std::any_of(covered.begin(), covered.end(), [&](const Run& run) {
                        return pool_pages_.overlaps(run.start, run.end - run.start);
                      });
  return mapped || pinned || pooled ? OBU_EMAPREFS : OBU_SUCCESS;
}

void AddressSpace::pin(std::span<const Mapping> pages) {
  const std::lock_guard guard(mutex_);
  pins_.insert(pins_.end(), pages.begin(), pages.end());
}

void AddressSpace::unpin(std::span<const Mapping> pages) {
  const std::lock_guard guard(mutex_);
  for (const Mapping& gone : pages) {
    const auto found = std::find_if(pins_.begin(), pins_.end(), [&](const Mapping& pin) {
      return pin.fd == gone.fd && pin.offset == gone.offset && pin.size == gone.size;
    });
    // Erases one match for each entry, so that a second call with the same handle keeps its own
    // pin.
    if (found != pins_.end()) pins_.erase(found);
  }
}

bool AddressSpace::unmap(uintptr_t address, uint32_t size) {
  const std::lock_guard guard(mutex_);
  const auto found = std::find_if(mappings_.begin(), mappings_.end(), [=](const Mapping& mapping) {
    return (mapping.kind == Kind::kPool || mapping.kind == Kind::kAnonymous) &&
           holds(mapping, address - mapping.address, size);
  });
  // The record changes only after munmap succeeds. munmap also refuses a size of zero, which holds
  // lets through.
  if (found == mappings_.end() || munmap(pointer(address), size) != 0) return false;

  const Mapping whole = *found;
  const uint32_t from = address - whole.address;
  mappings_.erase(found);
  // Taking 0x1000 bytes at 0x2000 out of a mapping of 0x5000 leaves 0x2000 bytes before the gap
  // and 0x2000 behind it.
  for (const Mapping& rest : {part_of(whole, 0, from), part_of(whole, from + size, whole.size)}) {
    if (rest.size != 0) mappings_.push_back(rest);
  }
  if (whole.kind == Kind::kPool) {
    // Cleared before they become free, so the next mapping of these pages does not show old
    // contents.
    physical_.zero(whole.offset + from, size);
    free_pool_pages_.add(whole.offset + from, size);
  }
  return true;
}

bool AddressSpace::back(uintptr_t address, uint32_t size, int fd, uint32_t offset) {
  const std::lock_guard guard(mutex_);
  const bool reserved = std::any_of(mappings_.begin(), mappings_.end(), [=](const Mapping& mapping) {
    return mapping.kind == Kind::kAnonymous && holds(mapping, address - mapping.address, size);
  });
  const int flags = MAP_FIXED | (fd < 0 ? MAP_PRIVATE | MAP_ANONYMOUS : MAP_SHARED);
  // MAP_FIXED replaces whatever lies there, so reserved has to be tested first. The record stays
  // kAnonymous, and unmap can still remove the range.
  return reserved && mmap(pointer(address), size, PROT_READ | PROT_WRITE, flags, fd,
                          static_cast<off_t>(offset)) != MAP_FAILED;
}

// Takes no lock, since the mappings record no protection.
bool AddressSpace::protect(uintptr_t address, uint32_t size, uint32_t protection) {
  return mprotect(pointer(address), size, access_of(protection)) == 0;
}

std::optional<uint64_t> AddressSpace::physical_address_of(uintptr_t address) const {
  const std::lock_guard guard(mutex_);
  for (const Mapping& mapping : mappings_) {
    const uint32_t distance = address - mapping.address;
    if (mapping.kind != Kind::kAnonymous && holds(mapping, distance, 1))
      return link::PhysicalMemory::address_at(mapping.offset + distance);
  }
  // An address outside the recorded mappings may still lie in the view of all physical memory that
  // keep_own also uses.
  return physical_.address_of(pointer(address), 1);
}

std::optional<Mapping> AddressSpace::static_mapping_of(uint32_t offset, uint32_t size) const {
  const std::lock_guard guard(mutex_);
  for (const Mapping& mapping : mappings_) {
    // An offset below the mapping's wraps to a distance too large for holds.
    if (mapping.kind == Kind::kStatic && holds(mapping, offset - mapping.offset, size)) return mapping;
  }
  return std::nullopt;
}

int32_t AddressSpace::add_to_pool(uint32_t offset, uint32_t size) {
  const std::lock_guard guard(mutex_);
  if (clashes({.kind = Kind::kPool, .size = size, .offset = offset})) return OBU_EDUPLICATE;
  // free_pool_pages_ is the part of pool_pages_ that is neither reserved nor mapped.
  pool_pages_.add(offset, size);
  free_pool_pages_.add(offset, size);
  return OBU_SUCCESS;
}

int32_t AddressSpace::remove_from_pool(uint32_t offset, uint32_t size) {
  const std::lock_guard guard(mutex_);
  if (!pool_pages_.overlaps(offset, size)) return OBU_ENOTFOUND;
  // pool_pages_ stays as it was if the free set cannot give the range up.
  if (!free_pool_pages_.remove(offset, size)) return OBU_EMAPREFS;
  pool_pages_.remove(offset, size);
  return OBU_SUCCESS;
}

// Reserved pages stay in pool_pages_, so they still clash. Leaving the free set under the lock
// keeps two threads from mapping the same ones.
std::optional<uint32_t> AddressSpace::reserve_pool_pages(uint32_t size) {
  const std::lock_guard guard(mutex_);
  return free_pool_pages_.take(size);
}

void AddressSpace::unreserve_pool_pages(uint32_t offset, uint32_t size) {
  const std::lock_guard guard(mutex_);
  free_pool_pages_.add(offset, size);
}

size_t AddressSpace::mapping_count() const {
  const std::lock_guard guard(mutex_);
  return mappings_.size();
}

// Counts pages in use as well as free ones.
uint32_t AddressSpace::pool_size() const {
  const std::lock_guard guard(mutex_);
  return pool_pages_.total();
}

}  // namespace kandrel::host
