#include "host/apps/apps_mem.h"

#include <algorithm>
#include <list>

#include "port/apps/apps_mem.h"

namespace kandrel::apps {
namespace {

// Only the listener thread calls it.
class AppsMem {
 public:
  explicit AppsMem(Memory& memory) : memory_(memory) {}

  // There is one kind of memory, so the allocator's heap and flags choose nothing.
  void request_map64(int32_t /*heap*/, uint32_t /*ion_flags*/, uint32_t flags, uint64_t vin, int64_t length,
                     uint64_t& vapps, uint64_t& volmi) {
    if (length <= 0) throw Error(OBU_EBADARG, "no length");
    grant(vin == 0 ? memory_.allocate(length) : granted_at(vin, length), flags, vapps, volmi);
  }

  void request_map(int32_t heap, uint32_t ion_flags, uint32_t flags, uint32_t vin, int32_t length,
                   uint32_t& vapps, uint32_t& volmi) {
    uint64_t wide_vapps = 0;
    uint64_t wide_volmi = 0;
    request_map64(heap, ion_flags, flags, vin, length, wide_vapps, wide_volmi);
    vapps = static_cast<uint32_t>(wide_vapps);
    volmi = static_cast<uint32_t>(wide_volmi);
  }

  void share_map(int32_t fd, int32_t size, uint64_t& vapps, uint64_t& volmi) {
    const SharedBuffer buffer = memory_.buffer_of(fd);
    if (buffer.size() == 0) throw Error(OBU_EFD, "the fd is not open");
    grant(front_of(buffer, size), static_cast<uint32_t>(MapFlags::kStatic), vapps, volmi);
  }

  Result request_unmap64(uint64_t volmi, int64_t length) { return take_back(volmi, length, UINT64_MAX); }
  Result request_unmap(uint32_t volmi, int32_t length) { return take_back(volmi, length, UINT32_MAX); }
  Result share_unmap(uint64_t volmi, int32_t size) { return request_unmap64(volmi, size); }

  Result dma_handle_map(int32_t fd, int32_t /*offset*/, int32_t /*size*/) { return memory_.supply_pages(fd); }

  // The shell has removed its mapping and forgotten the pages, which stay with the fd.
  Result dma_handle_unmap(int32_t fd, int32_t /*size*/) {
    return memory_.buffer_of(fd).size() != 0 ? OBU_SUCCESS : OBU_EFD;
  }

 private:
  // By what `volmi` is.
  enum class Kind { kPhysicalAddress, kFd, kMapAddress };

  struct Grant {
    Kind kind;
    uint64_t volmi;
    SharedBuffer buffer;
  };

  static SharedBuffer front_of(const SharedBuffer& buffer, int64_t length) {
    if (length <= 0 || static_cast<uint64_t>(length) > buffer.pages().size)
      throw Error(OBU_EOUTSIDE, "the range is not inside its buffer");
    return buffer.share(length);
  }

  // The shell may name no memory of the application but what it has been given.
  SharedBuffer granted_at(uint64_t vapps, int64_t length) const {
    for (const Grant& known : grants_) {
      if (reinterpret_cast<uintptr_t>(known.buffer.data()) == vapps) return front_of(known.buffer, length);
    }
    throw Error(OBU_EUNMAPPABLE, "not an address of shared memory");
  }

  void grant(SharedBuffer buffer, uint32_t flags, uint64_t& vapps, uint64_t& volmi) {
    vapps = reinterpret_cast<uintptr_t>(buffer.data());
    Kind kind = Kind::kMapAddress;
    if (flags == kAppsMemHeapPages || flags == kAppsMemStackPages) {
      kind = Kind::kPhysicalAddress;
      volmi = buffer.pages().addr;
    } else if (flags == kAppsMemAsFd) {
      kind = Kind::kFd;
      volmi = announce_fd(buffer);
    } else {
      const Mapped mapped = memory_.map(buffer, MapFlags{flags});
      mapped.result.check("mapping");
      volmi = mapped.address;
    }
    grants_.push_back({kind, volmi, std::move(buffer)});
  }

  int announce_fd(const SharedBuffer& buffer) {
    const int fd = memory_.open_fd(buffer);
    const Result result = memory_.map(fd, MapFlags::kFdDelayed).result;
    if (!result.ok()) memory_.close_fd(fd);
    result.check("announcing an fd");
    return fd;
  }

  // `mask` has the bits of `volmi` that the method carries. Memory goes back only whole.
  Result take_back(uint64_t volmi, int64_t length, uint64_t mask) {
    const auto found = std::find_if(grants_.begin(), grants_.end(), [=](const Grant& known) {
      return (known.volmi & mask) == volmi && known.buffer.pages().size == whole_pages(length);
    });
    if (found == grants_.end()) return OBU_ENOMAPPING;
    const Result result = withdraw(*found);
    if (result.ok()) grants_.erase(found);
    return result;
  }

  Result withdraw(const Grant& grant) {
    if (grant.kind == Kind::kFd) return memory_.close_fd(static_cast<int>(grant.volmi));
    if (grant.kind == Kind::kMapAddress) return memory_.unmap_at(grant.volmi);
    return memory_.drop_mappings(Memory::kNoFd, grant.buffer);
  }

  Memory& memory_;
  std::list<Grant> grants_;
};

}  // namespace

Service make_apps_mem(Memory& memory) {
  const auto service = std::make_shared<AppsMem>(memory);
  return {
      {AppsMemMethod::kRequestMap, member(service, &AppsMem::request_map)},
      {AppsMemMethod::kRequestUnmap, member(service, &AppsMem::request_unmap)},
      {AppsMemMethod::kRequestMap64, member(service, &AppsMem::request_map64)},
      {AppsMemMethod::kRequestUnmap64, member(service, &AppsMem::request_unmap64)},
      {AppsMemMethod::kShareMap, member(service, &AppsMem::share_map)},
      {AppsMemMethod::kShareUnmap, member(service, &AppsMem::share_unmap)},
      {AppsMemMethod::kDmaHandleMap, member(service, &AppsMem::dma_handle_map)},
      {AppsMemMethod::kDmaHandleUnmap, member(service, &AppsMem::dma_handle_unmap)},
  };
}

}  // namespace kandrel::apps
