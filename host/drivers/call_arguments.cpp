#include "host/drivers/call_arguments.h"

#include <algorithm>
#include <cstring>

namespace kandrel::host {
namespace {

template <typename T>
void store(uint64_t array, uint32_t index, const T& value) {
  std::memcpy(reinterpret_cast<uint8_t*>(array) + index * sizeof value, &value, sizeof value);
}

}  // namespace

bool CallArguments::take(const smq_invoke_msg& message, smq_phy_page place) {
  const auto offset = physical_.offset_of(place);
  if (!offset) return false;
  const auto header = physical_.bytes().subspan(*offset, place.size);
  header_.assign(header.begin(), header.end());
  offset_ = *offset;
  form_ = message.form;
  counts_ = ArgumentCounts(message.sc);
  return true;
}

LocalBufferLayout CallArguments::layout_of(std::span<uint8_t> local_buffer) const {
  return {reinterpret_cast<uintptr_t>(local_buffer.data()), counts_, 0};
}

// A call without arguments still gets one page entry, since the shell reads the stream id from the first.
uint32_t CallArguments::size_in(std::span<uint8_t> local_buffer) const {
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
  if (list.num <= 0 || list.pgidx < 0) return found;
  found.pages = read_entry<smq_phy_page>(layout.pages + uint64_t{layout.entry_size} * list.pgidx);
  if (const auto offset = physical_.offset_of(found.pages)) found.pages.addr = physical_.address_at(*offset);
  return found;
}

bool CallArguments::write_buffer(const LocalBufferLayout& layout, uint8_t* pra, uint32_t index,
                                 Argument& buffer) const {
  buf_range range{.type = RangeType::kOwnPages};
  range.buf_index = range.position = range.pgidx = static_cast<int32_t>(index);
  range.perm = index < counts_.inputs ? buf_range::kRead : buf_range::kRead | buf_range::kWrite;
  uint32_t first_page = 0;

  if (buffer.value.len == 0) {
    buffer.pages = {};
  } else {
    const auto offset = physical_.offset_of(buffer.pages);
    if (!offset || *offset % kDriverPageSize != 0 || buffer.value.len > buffer.pages.size) return false;
    const uint64_t in_page = buffer.value.pv % kDriverPageSize;
    const uint64_t size = whole_pages(in_page + buffer.value.len);
    if (size > buffer.pages.size) return false;
    range.num = 1;
    range.start_vaddr = buffer.value.pv - in_page;
    range.end_vaddr = range.extent_end = range.start_vaddr + size;
    first_page = reinterpret_cast<uintptr_t>(&physical_.bytes()[*offset]);
  }
  store(reinterpret_cast<uintptr_t>(pra), index, std::array{first_page, 0U});
  store(layout.ranges, index, range);
  return true;
}

bool CallArguments::write(std::span<uint8_t> local_buffer) const {
  const LocalBufferLayout layout = layout_of(local_buffer);
  store(layout.pages, 0, smq_phy_page{});
  for (uint32_t index = 0; index < counts_.total(); ++index) {
    Argument next = argument(index);
    if (index < counts_.buffers() && !write_buffer(layout, local_buffer.data(), index, next)) return false;
    store(layout.rpra, index, next.value);
    store(layout.page_lists, index, smq_invoke_buf{next.pages.size != 0, static_cast<int32_t>(index)});
    store(layout.pages, index, next.pages);
  }
  return true;
}

hdr_buf CallArguments::header() const {
  return {reinterpret_cast<uintptr_t>(header_.data()), physical_.address_at(offset_), header_.size()};
}

void CallArguments::give_back(const uint8_t* answer) const {
  const HeaderLayout layout = header_layout();
  if (layout.size > header_.size()) return;
  std::memcpy(&physical_.bytes()[offset_ + layout.returned], answer + layout.returned, sizeof(return_area));
}

}  // namespace kandrel::host
