/*
 * Lays one call's arguments out in memory from the pool: a header first, then copies of the
 * buffers that the pool cannot address. prepare sorts the arguments into slots_, gives the copies
 * their offsets, fills them and only then writes the header, which depends on those offsets.
 * copies_ points into slots_, so both belong to the latest prepare. After the call,
 * copy_outputs_back has to run before the next prepare or trim, either of which may drop the
 * memory that it reads.
 */
#include "host/apps/staging.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kandrel::apps {
namespace {

using Kind = Argument::Kind;

// From this size on, reserve asks for the exact size, so rounding up alone never asks for an area
// that trim gives back.
constexpr size_t kLargestKept = 8 << 20;

// The fields of a scalars word.
constexpr struct {
  Kind kind;
  uint32_t shift;
  uint32_t most;
} kCountFields[] = {{Kind::kInput, 16, 255},
                    {Kind::kOutput, 8, 255},
                    {Kind::kInputHandle, 4, 15},
                    {Kind::kOutputHandle, 0, 15}};

uintptr_t address(const Argument& buffer) { return reinterpret_cast<uintptr_t>(buffer.data); }
bool is_buffer(const Argument& argument) { return argument.kind <= Kind::kOutput; }

// An argument or a page entry.
void write_pair(uint8_t* place, HeaderForm form, uint64_t first, uint64_t second) {
  const uint64_t wide[] = {first, second};
  const uint32_t narrow[] = {static_cast<uint32_t>(first), static_cast<uint32_t>(second)};
  if (form == HeaderForm::kNarrow) {
    std::memcpy(place, narrow, sizeof narrow);
  } else {
    std::memcpy(place, wide, sizeof wide);
  }
}

}  // namespace

Result Staging::prepare(Arguments arguments, HeaderForm form) {
  // A prepare that fails or has no arguments must leave header() empty.
  header_size_ = 0;
  if (!order(arguments)) return OBU_EBADARG;
  if (slots_.empty()) return OBU_SUCCESS;

  const size_t header_size = HeaderLayout(form, slots_.size()).size;
  if (!reserve(place_copies(whole_pages(header_size)))) return OBU_ENOMEM;
  header_size_ = header_size;
  for (const Slot* slot : copies_) {
    // Outputs are copied in too, or copy_outputs_back would overwrite bytes that the module left
    // alone with whatever the area held before.
    std::memcpy(&memory_[slot->copy_offset], slot->argument.data, slot->argument.size);
  }
  write_header(form);
  return OBU_SUCCESS;
}

bool Staging::order(Arguments arguments) {
  slots_.clear();
  copies_.clear();
  counts_ = 0;
  // One pass for each kind groups the slots in the order of kCountFields and keeps the caller's
  // order within a kind. Two inputs and one output give 2 << 16 | 1 << 8, or 0x20100.
  for (const auto& field : kCountFields) {
    uint32_t count = 0;
    for (const Argument& argument : arguments) {
      if (argument.kind != field.kind) continue;
      const bool missing = is_buffer(argument) && argument.size != 0 && argument.data == nullptr;
      if (missing || ++count > field.most) return false;
      slots_.push_back({argument});
    }
    counts_ |= count << field.shift;
  }
  return true;
}

// A copy keeps its offset in the page, and buffers that overlap share one run of pages, so that they overlap
// for the module too. Answers the end of the last.
size_t Staging::place_copies(size_t start) {
  for (Slot& slot : slots_) {
    const Argument& buffer = slot.argument;
    slot.copied =
        is_buffer(buffer) && buffer.size != 0 && !pool_->memory().address_of(buffer.data, buffer.size);
    if (slot.copied) copies_.push_back(&slot);
  }
  // In address order, one comparison with run_end is enough to find an overlap.
  std::sort(copies_.begin(), copies_.end(),
            [](const Slot* a, const Slot* b) { return address(a->argument) < address(b->argument); });

  uintptr_t run_address = 0;
  uintptr_t run_end = 0;
  size_t run_offset = start;
  for (Slot* slot : copies_) {
    const uintptr_t first = address(slot->argument);
    // With 4 KiB pages, 0x200 bytes at 0x1F00 and 0x100 bytes at 0x2000 overlap: their run begins
    // at 0x1000, and they land 0xF00 and 0x1000 bytes into it.
    if (first >= run_end) {
      run_offset += whole_pages(run_end - run_address);
      run_address = first - first % kDriverPageSize;
    }
    run_end = std::max(run_end, first + slot->argument.size);
    slot->copy_offset = run_offset + (first - run_address);
  }
  return run_offset + whole_pages(run_end - run_address);
}

bool Staging::reserve(size_t size) {
  if (size <= memory_.size()) return true;
  memory_ = {};
  auto grown = pool_->allocate(size < kLargestKept ? std::bit_ceil(size) : size);
  if (!grown) grown = pool_->allocate(size);
  if (grown) memory_ = std::move(*grown);
  return grown.has_value();
}

void Staging::trim() {
  if (memory_.size() <= kLargestKept) return;
  memory_ = {};
  header_size_ = 0;
}

smq_phy_page Staging::pages_of(const Slot& slot) const {
  const Argument& argument = slot.argument;
  if (!is_buffer(argument)) return argument.pages;
  if (argument.size == 0) return {};
  const uint8_t* shared = slot.copied ? &memory_[slot.copy_offset] : argument.data;
  const uint64_t first = pool_->memory().address_of(shared, argument.size).value_or(0);
  const uint64_t in_page = first % kDriverPageSize;
  return {first - in_page, whole_pages(in_page + argument.size)};
}

void Staging::write_header(HeaderForm form) const {
  const HeaderLayout layout(form, slots_.size());
  std::memset(memory_.data(), 0, layout.size);
  for (size_t index = 0; index < slots_.size(); ++index) {
    const Argument& argument = slots_[index].argument;
    // A buffer is named by its own address, not its copy's. place_copies keeps the offset in the
    // page equal, so that offset fits the pages entry as well.
    const uint64_t pv =
        is_buffer(argument) ? address(argument) : argument.fd | uint64_t{argument.offset} << 32;
    const smq_phy_page pages = pages_of(slots_[index]);
    const smq_invoke_buf list{pages.size != 0, static_cast<int32_t>(index)};
    write_pair(&memory_[index * layout.entry_size], form, pv, argument.size);
    std::memcpy(&memory_[layout.page_lists + index * sizeof list], &list, sizeof list);
    write_pair(&memory_[layout.pages + index * layout.entry_size], form, pages.addr, pages.size);
  }
}

void Staging::copy_outputs_back() const {
  for (const Slot* slot : copies_) {
    const Argument& buffer = slot->argument;
    if (buffer.kind == Kind::kOutput) std::memcpy(buffer.data, &memory_[slot->copy_offset], buffer.size);
  }
}

}  // namespace kandrel::apps
