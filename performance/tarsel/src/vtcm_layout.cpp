#include "performance/tarsel/src/vtcm_layout.h"

#include <algorithm>
#include <array>

#include "platform/base/bounds.h"

namespace kandrel {
namespace {

constexpr std::array<uint32_t, 7> kPageSizes = {16 * kMiB, 4 * kMiB,  kMiB,    256 * kKiB,
                                                64 * kKiB, 16 * kKiB, 4 * kKiB};
constexpr size_t kSmallest = kPageSizes.size() - 1;

// The index of the largest page size that is suitable, or of the smallest.
template <typename Suitable>
size_t largest_page(Suitable suitable) {
  return std::find_if(kPageSizes.begin(), kPageSizes.begin() + kSmallest, suitable) - kPageSizes.begin();
}

}  // namespace

void describe_vtcm_block(uint32_t start, uint32_t size, bool partial_tail,
                         compute_resource_vtcm_layout& layout) {
  std::array<uint32_t, kPageSizes.size()> counts{};
  uint32_t tail = 0;
  for (uint32_t address = start, remaining = size; remaining >= kPageSizes[kSmallest];) {
    const size_t aligned = largest_page([=](uint32_t page) { return is_aligned(address, page); });
    const size_t filled = largest_page([=](uint32_t page) { return page <= remaining; });
    if (partial_tail && kPageSizes[aligned] > remaining && remaining > kPageSizes[filled]) {
      tail = remaining;
      break;
    }
    const size_t page = std::max(aligned, filled);
    ++counts[page];
    address += kPageSizes[page];
    remaining -= kPageSizes[page];
  }

  uint32_t listed = 0;
  for (size_t page = 0; page < kSmallest; ++page) {
    if (counts[page] != 0) layout.entries[listed++] = {kPageSizes[page], counts[page]};
  }
  if (tail != 0 && listed < CRM_MAX_LAYOUT_ENTRIES) layout.entries[listed++] = {tail, 1};
  layout.block_size = size;
  layout.entry_count = listed;
}

}  // namespace kandrel
