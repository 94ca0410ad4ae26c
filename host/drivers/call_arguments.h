// How the invocation-queue driver turns the application's argument header into what a dispatcher thread finds
// in its local buffer.
#pragma once

#include <map>
#include <span>
#include <vector>

#include "host/drivers/address_space.h"

namespace kandrel::host {

// The arguments of one call at a time. Every buffer is one run of physical memory, which this process has
// mapped for good; the application has copied there whatever lay elsewhere. A buffer inside a static map is
// passed at that map's address instead, and each map that a call uses gets one static-range slot.
class CallArguments {
 public:
  explicit CallArguments(const link::PhysicalMemory& physical) : physical_(physical) {}

  // Copies the header at `place`. OBU_ESIZE when it is larger than any header, and OBU_EPAGE when it is not
  // physical memory.
  [[nodiscard]] int32_t take(const smq_invoke_msg& message, smq_phy_page place);

  // The bytes that `write` needs of this local buffer, whatever its capacity.
  uint32_t size_in(std::span<uint8_t> local_buffer) const;

  // Writes `pra`, a range for each buffer and the compact data, where page entry i belongs to argument i.
  // False when a buffer does not lie in its pages, or they are not physical memory.
  [[nodiscard]] bool write(std::span<uint8_t> local_buffer) const;

  hdr_buf header() const;
  uint16_t static_slots() const { return static_cast<uint16_t>(static_maps_.size()); }

  // The pages of the handles that came with them, each with its fd.
  std::vector<Mapping> handle_pages() const;

  // Copies the return area from the shell's copy of the header to the application's.
  void give_back(const uint8_t* answer) const;

 private:
  struct Argument {
    remote_arg64 value;
    smq_phy_page pages;
  };

  struct StaticMap {
    Mapping mapping;
    uint64_t remote_va;  // its start in the application
  };

  void find_static_maps();
  const StaticMap* static_map_of(uint32_t index) const;
  buf_range static_range(uint32_t slot) const;
  HeaderLayout header_layout() const { return {form_, counts_.total()}; }
  LocalBufferLayout layout_of(std::span<uint8_t> local_buffer) const;
  template <typename T>
  T read(uint64_t offset) const;
  template <typename Wide>
  Wide read_entry(uint64_t offset) const;
  Argument argument(uint32_t index) const;
  bool write_buffer(const LocalBufferLayout& layout, uint8_t* pra, uint32_t index, Argument& buffer) const;

  const link::PhysicalMemory& physical_;
  HeaderForm form_ = HeaderForm::kWide;
  ArgumentCounts counts_{0};
  uint32_t offset_ = 0;  // of the application's header in physical memory
  std::vector<uint8_t> header_;
  std::vector<StaticMap> static_maps_;  // by slot
  std::map<uint32_t, uint32_t> slots_;  // by the index of a buffer
};

}  // namespace kandrel::host
