#include "host/link/memory.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>

namespace kandrel::link {
namespace {

Descriptor create_file(const char* name, size_t size) {
  Descriptor file(checked(memfd_create(name, MFD_CLOEXEC), "cannot create shared memory"));
  checked(ftruncate(file.number(), static_cast<off_t>(size)), "cannot size shared memory");
  return file;
}

}  // namespace

SharedMemory::SharedMemory(const char* name, size_t size) : SharedMemory(create_file(name, size)) {}

SharedMemory::SharedMemory(Descriptor file) : file_(std::move(file)) {
  const auto size = static_cast<size_t>(checked(lseek(fd(), 0, SEEK_END), "cannot measure shared memory"));
  void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd(), 0);
  checked(start == MAP_FAILED ? -1 : 0, "cannot map shared memory");
  bytes_ = {static_cast<uint8_t*>(start), size};
}

SharedMemory::~SharedMemory() { munmap(bytes_.data(), bytes_.size()); }

ControlMemory::ControlMemory(std::span<const uint8_t> settings)
    : SharedMemory("kandrel-control", sizeof(Switchboard) + settings.size()) {
  std::copy(settings.begin(), settings.end(), this->settings().begin());
}

std::optional<uint32_t> PhysicalMemory::offset_of(smq_phy_page run) const {
  const uint64_t offset = run.addr - (stream_id_of(run.addr) == 0 ? kBase : address_at(0));
  if (!fits(offset, run.size, bytes().size())) return std::nullopt;
  return static_cast<uint32_t>(offset);
}

std::optional<uint64_t> PhysicalMemory::address_of(const void* data, size_t size) const {
  const uintptr_t offset = reinterpret_cast<uintptr_t>(data) - reinterpret_cast<uintptr_t>(bytes().data());
  if (!fits(offset, size, bytes().size())) return std::nullopt;
  return address_at(offset);
}

void PhysicalMemory::zero(size_t offset, size_t size) const {
  constexpr int kPunchHole = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
  if (fallocate(fd(), kPunchHole, static_cast<off_t>(offset), static_cast<off_t>(size)) != 0)
    std::fill_n(&bytes()[offset], size, 0);
}

}  // namespace kandrel::link
