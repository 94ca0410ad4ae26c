// The free space between the blocks that a stand-in has handed out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kandrel::host {

struct Extent {
  uint32_t offset = 0;
  uint32_t size = 0;

  uint32_t end() const { return offset + size; }
  bool overlaps(const Extent& other) const { return offset < other.end() && other.offset < end(); }

  // What is left of it from the first multiple of `alignment` on.
  Extent aligned(uint32_t alignment) const {
    const uint32_t start = std::min((offset + alignment - 1) / alignment * alignment, end());
    return {start, end() - start};
  }
};

// Sizes by offset. No two overlap.
using Blocks = std::map<uint32_t, uint32_t>;

// The lowest first. There is always one, and some may be empty.
inline std::vector<Extent> gaps_between(const Blocks& blocks, uint32_t total) {
  std::vector<Extent> gaps;
  uint32_t from = 0;
  for (const auto& [offset, size] : blocks) {
    gaps.push_back({from, offset - from});
    from = offset + size;
  }
  gaps.push_back({from, total - from});
  return gaps;
}

inline Extent largest_gap(const Blocks& blocks, uint32_t total) {
  const auto gaps = gaps_between(blocks, total);
  return *std::max_element(gaps.begin(), gaps.end(), [](Extent a, Extent b) { return a.size < b.size; });
}

inline std::optional<Extent> first_fit(const Blocks& blocks, uint32_t total, uint32_t size,
                                       uint32_t alignment) {
  for (const Extent& gap : gaps_between(blocks, total)) {
    if (const Extent usable = gap.aligned(alignment); usable.size >= size) return Extent{usable.offset, size};
  }
  return std::nullopt;
}

}  // namespace kandrel::host
