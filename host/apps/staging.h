// Puts a call where the shell can reach it: the argument header, and a copy of every buffer that is not
// shared.
#pragma once

#include <vector>

#include "host/apps/argument.h"
#include "host/apps/result.h"
#include "host/apps/shared_buffer.h"

namespace kandrel::apps {

// Belongs to one calling thread, and keeps its memory from call to call.
class Staging {
 public:
  explicit Staging(std::shared_ptr<PagePool> pool) : pool_(std::move(pool)) {}

  // Fails with OBU_EBADARG for arguments that a scalars word cannot count, and with OBU_ENOMEM.
  Result prepare(Arguments arguments, HeaderForm form);

  uint32_t counts() const { return counts_; }  // the low bits of the scalars word

  // Empty for a call without arguments.
  std::span<uint8_t> header() const { return memory_.as().first(header_size_); }
  uint64_t header_address() const { return memory_.pages().addr; }

  void copy_outputs_back() const;

  // Gives back an area that only an unusually large call needs.
  void trim();

 private:
  struct Slot {
    Argument argument;
    bool copied = false;
    size_t copy_offset = 0;
  };

  bool order(Arguments arguments);
  size_t place_copies(size_t start);
  bool reserve(size_t size);
  smq_phy_page pages_of(const Slot& slot) const;
  void write_header(HeaderForm form) const;

  std::shared_ptr<PagePool> pool_;
  SharedBuffer memory_;
  std::vector<Slot> slots_;
  std::vector<Slot*> copies_;  // by address
  uint32_t counts_ = 0;
  size_t header_size_ = 0;
};

}  // namespace kandrel::apps
