// A set of pages, kept as runs: what is free of physical memory, or of a pool. It takes no lock.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>

namespace kandrel::link {

class PageRuns {
 public:
  // None of the pages may be in the set.
  void add(uint64_t start, uint64_t size) {
    total_ += size;
    if (const auto after = runs_.extract(start + size)) size += after.mapped();
    const auto before = last_from(start);
    if (before != runs_.end() && before->first + before->second == start) {
      runs_[before->first] += size;
    } else {
      runs_[start] = size;
    }
  }

  // False, with nothing changed, unless all of the pages are in the set.
  bool remove(uint64_t start, uint64_t size) {
    const auto run = last_from(start);
    if (run == runs_.end() || run->first + run->second < start + size) return false;
    const uint64_t first = run->first;
    const uint64_t end = first + run->second;
    runs_.erase(run);
    if (first < start) runs_[first] = start - first;
    if (start + size < end) runs_[start + size] = end - start - size;
    total_ -= size;
    return true;
  }

  // Removes the lowest run of this size, and answers its start.
  std::optional<uint64_t> take(uint64_t size) {
    for (const auto& run : runs_) {
      const uint64_t start = run.first;
      if (run.second >= size && remove(start, size)) return start;
    }
    return std::nullopt;
  }

  bool overlaps(uint64_t start, uint64_t size) const {
    const auto run = last_from(start + size - 1);
    return run != runs_.end() && run->first + run->second > start;
  }

  uint64_t total() const { return total_; }

 private:
  using Runs = std::map<uint64_t, uint64_t>;  // size by start; no two touch

  // The last run that starts at or below `start`.
  Runs::const_iterator last_from(uint64_t start) const {
    const auto next = runs_.upper_bound(start);
    return next == runs_.begin() ? runs_.end() : std::prev(next);
  }

  Runs runs_;
  uint64_t total_ = 0;
};

}  // namespace kandrel::link
