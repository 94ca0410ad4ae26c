// Vuro's memory library. It picks the pages, and has the kernel map them through the shell's hooks.
#include <string_view>

#include "host/drivers/address_space.h"
#include "host/vuro/island.h"
#include "port/remote_mapping.h"
#include "port/vuro.h"

namespace kandrel::host {
namespace {

// Serves mapping, unmapping, protection changes and address lookup for the process. A mapping
// request is checked, narrowed to 32 bits in a MapRequest and then sent on by pool: the island
// pool has its own mapper, the HLOS pool gets physical pages reserved from address_space(), and
// any other pool goes to the shell with physical address 0. Unmapping tries the island first and
// the shell's hook second.
struct MapRequest {
  uint32_t address;
  uint32_t size;
  int protection;
  int flags;
  vuro_mem_pool_t pool;
};

// A hook answers an error in place of the address, but no error is a multiple of the page size.
bool is_address(uint64_t answer) { return answer != 0 && answer % VURO_PAGE_SIZE == 0; }

uint64_t map_through_shell(const MapRequest& request, uint64_t physical) {
  const auto& [address, size, protection, flags, pool] = request;
  // This hook takes the stream id apart from the physical address. Where it is unsupported, the
  // other hook gets the address with the id still in it.
  uint64_t answer = vuro_mem_mmap_remote2(address, size, protection, flags, pool, without_stream_id(physical),
                                          stream_id_of(physical));
  if (answer == VURO_EUNSUPPORTED)
    answer = vuro_mem_mmap_remote(address, size, protection, flags, pool, physical);
  // Addresses and small error codes pass unchanged, 0 included. Anything else, such as
  // VURO_PAGE_SIZE + 1, becomes VURO_EINVALID, so that no caller takes it for a mapping.
  return is_address(answer) || answer < VURO_PAGE_SIZE ? answer : uint64_t{VURO_EINVALID};
}

uint64_t map_lent_pages(const MapRequest& request) {
  const auto offset = address_space().reserve_pool_pages(request.size);
  if (!offset) return VURO_ENOMEM;
  const uint64_t answer = map_through_shell(request, link::PhysicalMemory::address_at(*offset));
  // A reservation is kept only behind a mapping that succeeded. Otherwise the pages would stay
  // taken with no address to reach them.
  if (!is_address(answer)) address_space().unreserve_pool_pages(*offset, request.size);
  return answer;
}

bool is_range(uint64_t address, uint64_t length) {
  // The length stays a page short of UINT32_MAX, so that rounding it up to whole pages still fits
  // the uint32_t in MapRequest.
  return address <= UINT32_MAX && length != 0 && length <= UINT32_MAX - VURO_PAGE_SIZE;
}

int result_of(int32_t hook_answer) { return hook_answer == OBU_SUCCESS ? VURO_OK : VURO_EINVALID; }

}  // namespace

VURO_API int vuro_mem_pool_attach(const char* name, vuro_mem_pool_t* pool) {
  if (name == nullptr || pool == nullptr) return VURO_EINVALID;
  const bool is_island = std::string_view(name) == VURO_POOL_ISLAND;
  if (!is_island && std::string_view(name) != VURO_POOL_HLOS) return VURO_EINVALID;
  *pool = is_island ? kIslandPool : kHlosPool;
  return VURO_OK;
}

VURO_API uint64_t vuro_mem_mmap4(int /*client*/, vuro_mem_pool_t pool, void* region, uint64_t address,
                                 uint64_t length, int protection, int flags, int fd, uint64_t offset) {
  if (region != nullptr || fd != -1 || offset != 0) return VURO_EUNSUPPORTED;
  if (!is_range(address, length)) return VURO_EINVALID;
  const MapRequest request{static_cast<uint32_t>(address), static_cast<uint32_t>(whole_pages(length)),
                           protection, flags, pool};
  if (pool == kIslandPool) return map_island_pages(request.size, protection);
  return pool == kHlosPool ? map_lent_pages(request) : map_through_shell(request, 0);
}

VURO_API int vuro_mem_munmap4(int /*client*/, int /*reserved*/, uint64_t address, uint64_t length,
                              int flags) {
  if (!is_range(address, length)) return VURO_EINVALID;
  // Island mappings go only as a whole, so a part of one falls through to the hook.
  return unmap_island_pages(address, length) ? VURO_OK
                                             : result_of(vuro_mem_munmap_remote(address, length, flags));
}

VURO_API int vuro_mem_munmap(void* address, size_t length) {
  return vuro_mem_munmap4(VURO_CLIENT_SELF, 0, reinterpret_cast<uintptr_t>(address), length, 0);
}

VURO_API int vuro_mem_mprotect(const void* address, size_t length, int protection) {
  return result_of(vuro_mem_mprotect_remote(reinterpret_cast<uintptr_t>(address), length, protection));
}

VURO_API int vuro_lookup_physaddr_64_2(uint64_t address, int process, uint64_t* physical,
                                       uint8_t* stream_id) {
  if (address > UINT32_MAX || process != vuro_process_get_id()) return VURO_EINVALID;
  const auto found = address_space().physical_address_of(address);
  // Both outputs are required, and neither is written unless the lookup succeeds.
  if (!found || physical == nullptr || stream_id == nullptr) return VURO_EINVALID;
  *physical = without_stream_id(*found);
  *stream_id = stream_id_of(*found);
  return VURO_OK;
}

VURO_API uint64_t vuro_lookup_physaddr_64(uintptr_t address) {
  return without_stream_id(address_space().physical_address_of(address).value_or(0));
}

}  // namespace kandrel::host
