// The memory that the two processes share. Each maps all of it once, so no call needs a mapping of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "host/link/descriptor.h"
#include "host/link/switchboard.h"

namespace kandrel::link {

// Whether `size` bytes from `offset` lie within `limit` bytes.
constexpr bool fits(uint64_t offset, uint64_t size, uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

// A memory file and its mapping. A new one reads as zeros, and costs only the pages that are touched.
class SharedMemory {
 public:
  SharedMemory(const char* name, size_t size);
  explicit SharedMemory(Descriptor file);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  int fd() const { return file_.number(); }
  std::span<uint8_t> bytes() const { return bytes_; }

 private:
  Descriptor file_;
  std::span<uint8_t> bytes_;
};

// The switchboard, followed by the encoded launch settings.
class ControlMemory : public SharedMemory {
 public:
  using SharedMemory::SharedMemory;
  explicit ControlMemory(std::span<const uint8_t> settings);

  Switchboard& switchboard() const { return *reinterpret_cast<Switchboard*>(bytes().data()); }
  std::span<uint8_t> settings() const { return bytes().subspan(sizeof(Switchboard)); }
};

// "Physical memory". An address is kBase plus an offset in the file, with kStreamId in its top byte. The low
// word alone, which is all that a narrow header holds, names the same byte.
class PhysicalMemory : public SharedMemory {
 public:
  static constexpr uint32_t kBase = 0x4000'0000;
  static constexpr uint32_t kStreamId = 1;
  static constexpr uint32_t kMaxSize = 1 << 30;

  using SharedMemory::SharedMemory;

  static constexpr uint64_t address_at(uint64_t offset) { return with_stream_id(kBase + offset, kStreamId); }

  // The offset of a run in the file; empty unless all of the run is physical memory.
  std::optional<uint32_t> offset_of(smq_phy_page run) const;

  // Empty unless all of these bytes of this process are physical memory.
  std::optional<uint64_t> address_of(const void* data, size_t size) const;

  // Gives whole pages back to the system, so that they read as zeros.
  void zero(size_t offset, size_t size) const;
};

}  // namespace kandrel::link
