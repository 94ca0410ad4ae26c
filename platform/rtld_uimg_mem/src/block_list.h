// A best-fit allocator over one range of addresses. Its records lie elsewhere, so it never touches the range.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/list.h"

namespace kandrel {

class BlockList {
 public:
  // The two names are those of its error lines and of its map in the log.
  constexpr BlockList(const char* name, const char* title) : name_(name), title_(title) {}

  // False without memory for a record.
  [[nodiscard]] bool start(uintptr_t address, uint32_t size);

  // Empty after an error line.
  std::optional<uintptr_t> take(uint32_t size);

  // Logs and ignores an address that was not taken.
  void give_back(uintptr_t address);

  void log_map() const;

 private:
  struct Block : NorveNode {
    uintptr_t address = 0;
    uint32_t size = 0;
  };

  Block* best_fit(uint32_t size) const;
  void coalesce();

  const char* name_;
  const char* title_;
  Norve<Block> qlfree_;  // by rising address
  Norve<Block> qlused_;  // oldest first
};

}  // namespace kandrel
