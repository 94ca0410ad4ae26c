/*
 * Turns the argument header of a call, found in physical memory, into the tables that the shell
 * reads from a local buffer. take copies the header once, and later reads use that copy, so
 * size_in, handle_pages and write agree with each other whatever happens to the shared bytes. take
 * also matches buffers with static mappings, because their number changes the layout that size_in
 * measures and write fills. After the call, give_back writes the return area to the place that
 * take remembered.
 */
#include "host/drivers/call_arguments.h"

#include <algorithm>
#include <cstring>

namespace kandrel::host {
namespace {

constexpr uint32_t kLookUpMap = 1;
// Of a call with all the arguments that `sc` can count: before the return area, each has 40 bytes of tables.
constexpr uint32_t kLargestHeader = HeaderLayout(HeaderForm::kWide, ArgumentCounts(UINT32_MAX).total()).size;

template <typename T>
void store(uint64_t array, uint32_t index, const T& value) {
  std::memcpy(reinterpret_cast<uint8_t*>(array) + index * sizeof value, &value, sizeof value);
}

}  // namespace

int32_t CallArguments::take(const smq_invoke_msg& message, smq_phy_page place) {
  if (place.size > kLargestHeader) return OBU_ESIZE;
  const auto offset = physical_.offset_of(place);
  if (!offset) return OBU_EPAGE;
  const auto header = physical_.bytes().subspan(*offset, place.size);
  header_.assign(header.begin(), header.end());
  offset_ = *offset;
  form_ = message.form;
  counts_ = ArgumentCounts(message.sc);
  // Last, since it reads arguments through header_, form_ and counts_.
  find_static_maps();
  return OBU_SUCCESS;
}

void CallArguments::find_static_maps() {
  static_maps_.clear();
  // Cleared before the early return, or slots of the previous call would remain.
  slots_.clear();
  if (!address_space().has_static_mappings()) return;
  for (uint32_t index = 0; index < counts_.buffers(); ++index) {
    const Argument buffer = argument(index);
    const auto offset = physical_.offset_of(buffer.pages);
    if (buffer.value.len == 0 || !offset) continue;
    const auto mapping = address_space().static_mapping_of(*offset, buffer.pages.size);
    if (!mapping) continue;

    const auto known = std::find_if(static_maps_.begin(), static_maps_.end(), [&](const StaticMap& map) {
      return map.mapping.address == mapping->address;
    });
    // For a mapping not met yet, this is the index that push_back below gives it. push_back may
    // invalidate known, so it comes after.
    slots_[index] = known - static_maps_.begin();
    // Leads to where the whole mapping begins for the caller. With 4 KiB pages, a buffer at
    // 0x80003010 whose pages lie 0x3000 into the mapping gives 0x80000000. The first buffer found
    // in a mapping sets this for the rest.
    const uint64_t first_page = buffer.value.pv - buffer.value.pv % kDriverPageSize;
    if (known == static_maps_.end())
      static_maps_.push_back({*mapping, first_page - (*offset - mapping->offset)});
  }
}

const CallArguments::StaticMap* CallArguments::static_map_of(uint32_t index) const {
  const auto slot = slots_.find(index);
  return slot != slots_.end() ? &static_maps_[slot->second] : nullptr;
}

buf_range CallArguments::static_range(uint32_t slot) const {
  // Its position follows the buffers, where write stores it: with three buffers, slot 1 is at 4.
  const auto& [mapping, remote_va] = static_maps_[slot];
  return {.type = RangeType::kStaticMap,
          .start_vaddr = remote_va,
          .end_vaddr = remote_va + mapping.size,
          .extent_end = remote_va + mapping.size,
          .remote_va = remote_va,
          .buf_index = buf_range::kNoBuffer,
          .position = static_cast<int32_t>(counts_.buffers() + slot),
          .static_pa = link::PhysicalMemory::address_at(mapping.offset),
          .static_size = mapping.size,
          .perm = buf_range::kRead | buf_range::kWrite,
          .smap = kLookUpMap};
}

LocalBufferLayout CallArguments::layout_of(std::span<uint8_t> local_buffer) const {
  return {reinterpret_cast<uintptr_t>(local_buffer.data()), counts_, static_slots()};
}

// A call without arguments still gets one page entry, since the shell reads the stream id from the first.
uint32_t CallArguments::size_in(std::span<uint8_t> local_buffer) const {
  // pages is the last table, so its end is the end of all.
  const uint64_t end = layout_of(local_buffer).pages + std::max(counts_.total(), 1U) * sizeof(smq_phy_page);
  return static_cast<uint32_t>(end - reinterpret_cast<uintptr_t>(local_buffer.data()));
}

// What a short header lacks reads as zeros; it is for the shell to refuse it.
template <typename T>
T CallArguments::read(uint64_t offset) const {
  T value{};
  if (offset + sizeof value <= header_.size()) std::memcpy(&value, &header_[offset], sizeof value);
  return value;
}

template <typename Wide>
Wide CallArguments::read_entry(uint64_t offset) const {
  if (form_ != HeaderForm::kNarrow) return read<Wide>(offset);
  return {read<uint32_t>(offset), read<uint32_t>(offset + sizeof(uint32_t))};
}

CallArguments::Argument CallArguments::argument(uint32_t index) const {
  const HeaderLayout layout = header_layout();
  const auto list = read<smq_invoke_buf>(layout.page_lists + index * sizeof(smq_invoke_buf));
  Argument found{read_entry<remote_arg64>(index * layout.entry_size), {}};
  // Without pages the argument keeps its value and an empty page run.
  if (list.num <= 0 || list.pgidx < 0) return found;
  found.pages = read_entry<smq_phy_page>(layout.pages + uint64_t{layout.entry_size} * list.pgidx);
  // Whichever form of address the header used, the shell gets the one with the stream id.
  if (const auto offset = physical_.offset_of(found.pages)) found.pages.addr = physical_.address_at(*offset);
  return found;
}

std::vector<Mapping> CallArguments::handle_pages() const {
  std::vector<Mapping> pages;
  for (uint32_t index = counts_.buffers(); index < counts_.total(); ++index) {
    const Argument handle = argument(index);
    const auto offset = physical_.offset_of(handle.pages);
    if (handle.pages.size == 0 || !offset) continue;
    // Kind and address keep their defaults, since unpin matches by fd, offset and size.
    pages.push_back({.size = static_cast<uint32_t>(handle.pages.size),
                     .offset = *offset,
                     .fd = static_cast<int32_t>(handle.value.fd())});
  }
  return pages;
}

bool CallArguments::write_buffer(const LocalBufferLayout& layout, uint8_t* pra, uint32_t index,
                                 Argument& buffer) const {
  buf_range range{.type = RangeType::kOwnPages};
  range.buf_index = range.position = range.pgidx = static_cast<int32_t>(index);
  range.perm = index < counts_.inputs ? buf_range::kRead : buf_range::kRead | buf_range::kWrite;
  uint32_t first_page = 0;

  if (buffer.value.len == 0) {
    // Changes the argument that write stores next, whose list then counts no pages.
    buffer.pages = {};
  } else {
    const auto offset = physical_.offset_of(buffer.pages);
    if (!offset || *offset % kDriverPageSize != 0 || buffer.value.len > buffer.pages.size) return false;
    const uint64_t in_page = buffer.value.pv % kDriverPageSize;
    // The length alone may fit where the pages do not: with 4 KiB pages, 0xFF8 bytes at 0x7010
    // touch two.
    const uint64_t size = whole_pages(in_page + buffer.value.len);
    if (size > buffer.pages.size) return false;
    range.num = 1;
    range.start_vaddr = buffer.value.pv - in_page;
    range.end_vaddr = range.extent_end = range.start_vaddr + size;
    first_page = reinterpret_cast<uintptr_t>(&physical_.bytes()[*offset]);
    if (const StaticMap* map = static_map_of(index)) {
      range.type = RangeType::kInsideRange;
      range.remote_va = map->remote_va;
      range.smap = kLookUpMap;
      // The same bytes, reached through the static mapping instead of the view of all physical
      // memory.
      first_page = map->mapping.address + (*offset - map->mapping.offset);
    }
  }
  store(reinterpret_cast<uintptr_t>(pra), index, std::array{first_page, 0U});
  store(layout.ranges, index, range);
  return true;
}

bool CallArguments::write(std::span<uint8_t> local_buffer) const {
  const LocalBufferLayout layout = layout_of(local_buffer);
  // Stands for a call without arguments; otherwise the loop overwrites it.
  store(layout.pages, 0, smq_phy_page{});
  for (uint32_t index = 0; index < counts_.total(); ++index) {
    Argument next = argument(index);
    // Comes before the stores, for it may clear next.pages. On false, local_buffer is left partly
    // filled.
    if (index < counts_.buffers() && !write_buffer(layout, local_buffer.data(), index, next)) return false;
    store(layout.rpra, index, next.value);
    store(layout.page_lists, index, smq_invoke_buf{next.pages.size != 0, static_cast<int32_t>(index)});
    store(layout.pages, index, next.pages);
  }
  for (uint32_t slot = 0; slot < static_slots(); ++slot)
    store(layout.ranges, counts_.buffers() + slot, static_range(slot));
  return true;
}

hdr_buf CallArguments::header() const {
  return {reinterpret_cast<uintptr_t>(header_.data()), physical_.address_at(offset_), header_.size()};
}

void CallArguments::give_back(const uint8_t* answer) const {
  const HeaderLayout layout = header_layout();
  // A header shorter than its full layout gets nothing back, which also keeps the copy inside the
  // range that take resolved.
  if (layout.size > header_.size()) return;
  std::memcpy(&physical_.bytes()[offset_ + layout.returned], answer + layout.returned, sizeof(return_area));
}

}  // namespace kandrel::host
