// The life of an fd's record: how it is made, how calls use it, and the three ways in which it ends.
#include "platform/kandrel_invoke/src/fd_records.h"

#include "platform/base/bounds.h"
#include "platform/exports/mapping.h"
#include "platform/kandrel_invoke/src/dsp_mapping.h"
#include "platform/kandrel_invoke/src/map_lists.h"

namespace kandrel {
namespace {

constexpr char kFree[] = "kandrel_invoke_static_map_fd_free";
constexpr char kSweep[] = "static_map_dmahandle_fd_list_free";

Status meet_again(fd_map& map, const smq_phy_page& page, uint32_t flags, bool take_ref) {
  if (take_ref) {
    REQUIRE(!is_full_with_drops(map.refs, map), OBU_EMAPREFS);
    ++map.refs;
    return OBU_SUCCESS;
  }
  REQUIRE(map.addr_pending && map.paddr.start == 0, OBU_EDUPLICATE);
  map.paddr = AddressRange::of(page.addr, page.size);
  map.flags = flags;
  return OBU_SUCCESS;
}

Status alloc(kandrel_invoke_process& state, int32_t fd, uint32_t offset, uint64_t len,
             const smq_phy_page& page, uint32_t flags, bool take_ref) {
  if (const std::lock_guard guard(state.mutex); fd_map* known = find_fd(state, fd)) {
    return meet_again(*known, page, flags, take_ref);
  }
  RpcPtr<fd_map> map = make_rpc<fd_map>();
  REQUIRE(map != nullptr, OBU_ERPCHEAP);
  map->fd = fd;
  map->offset = offset;
  map->len = len;
  map->paddr = AddressRange::of(page.addr, page.size);
  map->addr_pending = page.addr == 0;
  map->flags = map->addr_pending ? kMapFdDelayed : flags;

  const std::lock_guard guard(state.mutex);
  if (fd_map* known = find_fd(state, fd)) return meet_again(*known, page, flags, take_ref);
  state.fd_maps.push_back(*map.release());
  ++state.fd_count;
  return OBU_SUCCESS;
}

RpcPtr<fd_map> take_off_list(kandrel_invoke_process& state, fd_map& map) {
  map.unlink();
  --state.fd_count;
  return RpcPtr<fd_map>(&map);
}

// `own_mappings` is the number of user mappings, 0 or 1, that end with the record. A pending record loses
// only its mapping, which stays while anybody but its creator holds a reference, a queue or a packet among
// them. A queue's hold counts even when it is the last, as in a record that a call made and let go of, and so
// does a packet's drop that its packet may still undo.
bool can_be_freed(const fd_map& map, uint32_t own_mappings) {
  const bool unshared = holders(map) <= 1 + own_mappings && !read_by_queues(map);
  if (map.addr_pending) return map.map_count == own_mappings && (!map.mapping.mem || unshared);
  return unshared && map.busy == 0 && map.flags != KANDREL_MAP_DMAHANDLE;
}

void flush_freed_mapping(int32_t fd, const DspMapping& mapping) {
  TRACE_MAPPING("%s destroy DSP mapping for fd %d", kFree, fd);
  LOG_IF_FAILED(record_flush(mapping),
                "ERROR %x: %s kandrel_mem_set_flush failed for start_vaddr=0x%llx, end_vaddr=0x%llx", kFree,
                mapping.vaddr.start, mapping.vaddr.end);
  if (kandrel_mem_sync_flush(*mapping.mem) != OBU_SUCCESS) {
    LOG_ERROR("ERROR: kandrel_mem_sync_flush for %p", mapping.mem.get());
  }
}

// The platform's mapping goes with the record's, so that the application can have its pages back. A refusal
// is logged by the call and leaves nothing else to do.
void give_back_mapping(int32_t fd, const DspMapping& mapping) {
  kandrel_munmap_va(fd, mapping.vaddr.start, mapping.vaddr.size());
}

Status free_record(kandrel_invoke_process& state, int32_t fd, bool creator_mapped_it) {
  TRACE_MAPPING("%s fd %d", kFree, fd);
  RpcPtr<fd_map> removed;
  std::unique_lock lock(state.mutex);
  fd_map* map = find_fd(state, fd);
  if (map == nullptr) return OBU_SUCCESS;
  const uint32_t own_mappings = creator_mapped_it && map->map_count != 0 ? 1 : 0;
  if (!can_be_freed(*map, own_mappings)) {
    lock.unlock();
    return FAIL_LOGGED(OBU_EMAPREFS, "Error 0x%x: %s failed, fd %d", kFree, fd);
  }
  if (own_mappings != 0) {
    lower(map->refs);
    lower(map->map_count);
  }
  const DspMapping mapping = std::exchange(map->mapping, {});
  if (!map->addr_pending) removed = take_off_list(state, *map);
  lock.unlock();

  if (mapping.mem) {
    flush_freed_mapping(fd, mapping);
    give_back_mapping(fd, mapping);
  }
  return OBU_SUCCESS;
}

bool is_idle(const fd_map& map) {
  return map.refs == 0 && map.busy == 0 && map.drops_in_flight == 0 &&
         (!map.addr_pending || map.map_count == 0) &&
         (map.flags == kMapFdDelayed || map.flags == KANDREL_MAP_DMAHANDLE || map.flags == kMapFdUnmapped);
}

RpcPtr<fd_map> take_idle_record(kandrel_invoke_process& state) {
  const std::lock_guard guard(state.mutex);
  fd_map* map = state.fd_maps.find_if(is_idle);
  return map != nullptr ? take_off_list(state, *map) : nullptr;
}

void flush_swept_mapping(const DspMapping& mapping) {
  if (record_flush(mapping) != OBU_SUCCESS) {
    LOG_ERROR("Error:%s: kandrel_mem_set_flush failed for start_vaddr=0x%llx, end_vaddr=0x%llx", kSweep,
              mapping.vaddr.start, mapping.vaddr.end);
  }
  if (kandrel_mem_sync_flush(*mapping.mem) != OBU_SUCCESS) {
    LOG_ERROR("Error:%s: kandrel_mem_sync_flush for %p", kSweep, mapping.mem.get());
  }
}

}  // namespace

Status kandrel_invoke_static_map_fd_alloc(kandrel_invoke_process& state, int32_t fd, uint32_t offset,
                                          uint64_t len, const smq_phy_page& page, uint32_t flags,
                                          bool take_ref) {
  TRACE_MAPPING("%s: fd=%d, offset=%u, start=0x%llx, size=0x%llx flags 0x%x", __func__, fd, offset, page.addr,
                page.size, flags);
  return LOG_IF_FAILED(alloc(state, fd, offset, len, page, flags, take_ref),
                       "Error 0x%x: %s failed fd %d flags 0x%x offset %u len 0x%llx\n", __func__, fd, flags,
                       offset, len);
}

Status kandrel_invoke_static_map_fd_free(kandrel_invoke_process& state, int32_t fd) {
  return free_record(state, fd, false);
}

Status kandrel_invoke_static_map_fd_unmap(kandrel_invoke_process& state, int32_t fd) {
  return free_record(state, fd, true);
}

void release_fd_reference(kandrel_invoke_process& state, int32_t fd) {
  const std::lock_guard guard(state.mutex);
  if (fd_map* map = find_fd(state, fd)) lower(map->refs);
}

void flush_output_fd(kandrel_invoke_process& state, int32_t fd) {
  DeferredLog log;
  // Held throughout: a concurrent unmap would destroy the memory object.
  const std::lock_guard guard(state.mutex);
  const fd_map* map = find_fd(state, fd);
  if (map == nullptr || !map->mapping.mem) return;
  const DspMapping& mapping = map->mapping;
  if (record_flush(mapping) != OBU_SUCCESS) {
    DEFER_ERROR(log, "Error: %s: kandrel_mem_sett_flush failed for start_vaddr=0x%llx, end_vaddr=0x%llx",
                "put_remote_args", mapping.vaddr.start, mapping.vaddr.end);
  }
  kandrel_mem_sync_flush(*mapping.mem, log);
  kandrel_mem_dirty(*mapping.mem);  // a whole-cache flush leaves it clean
}

void static_map_dmahandle_fd_list_free(kandrel_invoke_process& state, std::span<int32_t> freed) {
  size_t count = 0;
  while (count < freed.size()) {
    const RpcPtr<fd_map> map = take_idle_record(state);
    if (!map) break;
    TRACE_MAPPING("%s free fd %d", __func__, map->fd);
    if (!map->addr_pending) freed[count++] = map->fd;
    if (map->mapping.mem) {
      flush_swept_mapping(map->mapping);
      give_back_mapping(map->fd, map->mapping);
    }
  }
}

void static_fd_map_list_destroy(Norve<fd_map>& maps) {
  while (const RpcPtr<fd_map> map{maps.pop_front()}) {
    const DspMapping& mapping = map->mapping;
    TRACE_HIGH("%s: map 0x%x start 0x%llx end 0x%llx flags 0x%x", __func__, address_of(map.get()),
               mapping.vaddr.start, mapping.vaddr.end, map->flags);
    if (mapping.mem) flush_for_good(*mapping.mem, mapping.vaddr);
  }
}

}  // namespace kandrel
