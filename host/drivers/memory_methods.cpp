// The methods of the platform driver and of the invocation-queue driver that change the address space.

#include "host/drivers/address_space.h"
#include "port/apps/apps_mem.h"
#include "port/drivers/platform.h"
#include "port/vuro.h"

namespace kandrel::host {
namespace {

using Kind = Mapping::Kind;

constexpr uint32_t kStaticMapFlags = 0;

// A heap validates what it is lent with the flags that it asked for it with, and no fd.
Mapping::Kind kind_of(const port::mapping_record& record) {
  if (record.flags == kStaticMapFlags) return Kind::kStatic;
  const bool lent = record.flags == kAppsMemHeapPages || record.flags == kAppsMemStackPages;
  return lent && record.fd == kNoFd ? Kind::kHeap : Kind::kValidated;
}

// Empty for 0, and for more than an address space holds.
std::optional<uint32_t> size_in_pages(uint64_t length) {
  if (length == 0 || length > UINT32_MAX - kDriverPageSize) return std::nullopt;
  return whole_pages(length);
}

// A mapping of these bytes, yet to be placed. Empty unless they start a page of physical memory and end in
// it.
std::optional<Mapping> pages_at(uint64_t physical, uint64_t length) {
  const auto size = size_in_pages(length);
  if (!size || physical % kDriverPageSize != 0) return std::nullopt;
  const auto offset = shell_link().physical.offset_of({physical, *size});
  if (!offset) return std::nullopt;
  return Mapping{.size = *size, .offset = *offset};
}

int32_t change_pool(const Call& call, int32_t (AddressSpace::*change)(uint32_t, uint32_t)) {
  if (call.signed_word(0) != kHlosPool) return OBU_EBADARG;
  const auto pages = pages_at(call.two_words(1), call.word(3));
  return pages ? (address_space().*change)(pages->offset, pages->size) : OBU_EPAGE;
}

std::optional<Mapping> pages_of_pool(int32_t pool, uint64_t physical, uint32_t length) {
  if (pool == kHlosPool) {
    auto pages = pages_at(physical, length);
    if (pages) pages->kind = Kind::kPool;
    return pages;
  }
  const auto size = size_in_pages(length);
  if (pool != VURO_POOL_DEFAULT || !size) return std::nullopt;
  return Mapping{.kind = Kind::kAnonymous, .size = *size};
}

}  // namespace

int32_t validate_mapping(const Call& call) {
  auto record = call.input<port::mapping_record>(0);
  if (!record || record->dsp_va > UINT32_MAX) return OBU_EBADARG;
  auto mapping = pages_at(record->iova, record->size);
  if (!mapping) return OBU_EPAGE;
  mapping->kind = kind_of(*record);
  mapping->address = record->dsp_va;
  mapping->fd = record->fd;
  const int32_t mapped = address_space().map(*mapping, record->perm);
  if (mapped != OBU_SUCCESS) return mapped;
  record->granted = mapping->address;
  return call.output(0, *record);
}

// The length is that of the last user's view, which may be less than the mapping.
int32_t release_range(const Call& call) {
  const auto record = call.input<port::mapping_record>(0);
  if (!record || record->dsp_va > UINT32_MAX) return OBU_EBADARG;
  return address_space().release(record->dsp_va) ? OBU_SUCCESS : OBU_ENOMAPPING;
}

int32_t add_pages(const Call& call) { return change_pool(call, &AddressSpace::add_to_pool); }
int32_t remove_pages(const Call& call) { return change_pool(call, &AddressSpace::remove_from_pool); }

int32_t map_remotely(const Call& call) {
  auto mapping = pages_of_pool(call.signed_word(4), call.two_words(5), call.word(1));
  if (!mapping || call.word(7) == 0) return OBU_EBADARG;
  mapping->address = call.word(0);
  const int32_t mapped = address_space().map(*mapping, call.word(2));
  return mapped == OBU_SUCCESS ? call.output(7, static_cast<uint32_t>(mapping->address)) : mapped;
}

int32_t unmap_remotely(const Call& call) {
  const auto size = size_in_pages(call.word(1));
  if (!size) return OBU_EBADARG;
  return address_space().unmap(call.word(0), *size) ? OBU_SUCCESS : OBU_ENOMAPPING;
}

int32_t protect_remotely(const Call& call) {
  return AddressSpace::protect(call.word(0), call.word(1), call.word(2)) ? OBU_SUCCESS : OBU_EREGION;
}

}  // namespace kandrel::host
