#include "platform/kandrel_invoke/static_maps.h"

#include "platform/base/bounds.h"
#include "platform/exports/mapping.h"
#include "platform/kandrel_invoke/src/dsp_mapping.h"
#include "platform/kandrel_invoke/src/fd_records.h"
#include "platform/kandrel_invoke/src/map_lists.h"

namespace kandrel {
namespace {

// A list of maps with the mutex that guards it.
struct MapList {
  Mutex& mutex;
  Norve<static_map>& maps;
};

constinit Mutex gpmaps_mutex;
constinit Norve<static_map> gpmaps;

MapList global_maps() { return {gpmaps_mutex, gpmaps}; }

// The lists whose maps can have several references, and all lists, in the order in which they are searched.
std::array<MapList, 2> shared_lists(kandrel_invoke_process& state) {
  return {{{state.mutex, state.maps_f0}, global_maps()}};
}
std::array<MapList, 4> all_lists(kandrel_invoke_process& state) {
  return {{{state.mutex, state.maps_f0},
           {state.mutex, state.maps_added},
           {state.mutex, state.maps_f6},
           global_maps()}};
}

bool is_named_by(const static_map& map, uint64_t start, uint64_t length) {
  return map.vaddr.start == start && map.vaddr.holds(start, length);
}

static_map* find_range(const MapList& list, uint64_t start, uint64_t length) {
  return list.maps.find_if([&](const static_map& map) { return is_named_by(map, start, length); });
}

void static_map_free(static_map* map) {
  TRACE_HIGH("%s: me %x start 0x%llx end 0x%llx flags %d", __func__, address_of(map), map->vaddr.start,
             map->vaddr.end, map->flags);
  const RpcPtr<static_map> owner(map);
  if (map->mem) LOG_IF_FAILED(flush_for_good(*map->mem, map->vaddr), "Error 0x%x: %s failed\n", __func__);
}

// A map that has been released, rather than torn down with the process, gives the platform's mapping back
// too, so that the application can have its pages.
struct MapFreer {
  void operator()(static_map* map) const {
    const bool mapped = map->mem != nullptr;
    const int32_t fd = map->fd;
    const AddressRange vaddr = map->vaddr;
    static_map_free(map);
    if (mapped) kandrel_munmap_va(fd, vaddr.start, vaddr.size());
  }
};

// A map that is on no list. Freeing it logs, so declare it before a lock's guard.
using LooseMap = std::unique_ptr<static_map, MapFreer>;

// Holders share the count, so one that comes too often must not wrap it round to a map that nobody seems to
// hold: a count at its top takes no further holder.
bool take_reference(static_map& map) {
  if (is_full(map.refs)) return false;
  ++map.refs;
  return true;
}

LooseMap drop_reference(static_map& map) {
  if (--map.refs != 0) return nullptr;
  map.unlink();
  return LooseMap(&map);
}

void publish(const MapList& list, LooseMap map) {
  const std::lock_guard guard(list.mutex);
  list.maps.push_back(*map.release());
}

constexpr char kCreate[] = "kandrel_invoke_mmap_create";

Status map_pages(static_map& map, const smq_phy_page& page) {
  DspMapping mapping;
  TRY(make_dsp_mapping({.fd = map.fd, .len = static_cast<uint32_t>(page.size), .flags = map.flags}, page,
                       mapping));
  map.vaddr = mapping.vaddr;
  map.mem = std::move(mapping.mem);
  map.paddr = AddressRange::of(page.addr, page.size);
  TRACE_HIGH("%s: flags 0x%x start %llx rstart %llx size %llx", kCreate, map.flags, map.vaddr.start,
             map.remote.start, page.size);
  return OBU_SUCCESS;
}

Status keep_as_protected_zone(kandrel_invoke_process& state, LooseMap map) {
  const AddressRange range = map->vaddr;
  {
    const std::lock_guard guard(state.mutex);
    REQUIRE(state.cpz_map == nullptr, OBU_EEXISTS);
    state.cpz_map = map.release();
  }
  TRACE_HIGH("cpz paddr %llx %llx", range.start, range.size());
  return OBU_SUCCESS;
}

Status create_map(kandrel_invoke_process& state, int32_t fd, uint32_t flags, uint64_t vaddr,
                  const smq_phy_page& page, uint64_t& start) {
  REQUIRE(flags != kMapInvalid, OBU_EBADARG);
  LooseMap map(make_rpc<static_map>().release());
  REQUIRE(map != nullptr, OBU_ERPCHEAP);
  map->flags = flags;
  map->fd = fd;
  map->vaddr = AddressRange::of(page.addr, page.size);
  if (vaddr != 0) map->remote = AddressRange::of(vaddr, page.size);
  TRACE_HIGH("%s for fd %d virt %llx flags %x num pages %d", kCreate, fd, vaddr, flags, 1);
  if (flags == kMapStatic || flags == kMapStandalone) TRY(map_pages(*map, page));
  start = map->vaddr.start;

  switch (flags) {
    case kMapStatic:
    case kMapStandalone:
      publish({state.mutex, flags == kMapStatic ? state.maps_f0 : state.maps_f6}, std::move(map));
      return OBU_SUCCESS;
    case kMapAdded:
    case kMapAdded5:
    case kMapAdded9:
      publish({state.mutex, state.maps_added}, std::move(map));
      return OBU_SUCCESS;
    case kMapGlobal3:
    case kMapGlobal4:
    case kMapGlobal8:
      TRACE_HIGH("%s: flags 0x%x gpmaps %p start_vaddr 0x%llx end_vaddr 0x%llx", kCreate, flags, &gpmaps,
                 map->vaddr.start, map->vaddr.end);
      publish(global_maps(), std::move(map));
      return OBU_SUCCESS;
    case kMapProtectedZone:
      return keep_as_protected_zone(state, std::move(map));
    default:
      return fail(OBU_EREFUSED);
  }
}

// Lists the global maps that a release is compared with. No line may be logged under their mutex, so each is
// looked up by its position.
void trace_global_candidates(uint32_t vaddr, uint32_t len) {
  for (size_t position = 0; runtime_level_on(ZEB_LOG_RUNTIME_HIGH); ++position) {
    std::unique_lock lock(gpmaps_mutex);
    const static_map* map =
        gpmaps.find_if([skip = position](const static_map&) mutable { return skip-- == 0; });
    if (map == nullptr) return;
    const AddressRange range = map->vaddr;
    const bool last = is_named_by(*map, vaddr, len);
    lock.unlock();
    TRACE_HIGH("kandrel_invoke_mmap_release MAP->START_VADDR %llx", range.start);
    TRACE_HIGH("kandrel_invoke_mmap_release MAP->end_vaddr %llx", range.end);
    TRACE_HIGH("kandrel_invoke_mmap_release start %x", vaddr);
    TRACE_HIGH("kandrel_invoke_mmap_release end %x", vaddr + len);
    if (last) return;
  }
}

std::optional<uint32_t> flags_of_map(kandrel_invoke_process& state, int32_t fd, uint64_t buf, uint64_t len) {
  if (fd >= 0) {
    const std::lock_guard guard(state.mutex);
    if (const fd_map* map = find_fd(state, fd)) return map->flags;
  }
  for (const MapList& list : all_lists(state)) {
    const std::lock_guard guard(list.mutex);
    if (const static_map* map = find_range(list, buf, len)) return map->flags;
  }
  return std::nullopt;
}

}  // namespace

Status kandrel_invoke_mmap_create(kandrel_invoke_process& state, int32_t fd, uint32_t flags, uint64_t vaddr,
                                  const smq_phy_page& page, uint64_t* vaddrout) {
  uint64_t start = 0;
  TRY(LOG_IF_FAILED(create_map(state, fd, flags, vaddr, page, start),
                    "Error 0x%x: %s failed. flags 0x%x, numpages %d\n", __func__, flags, 1));
  *vaddrout = start;
  return OBU_SUCCESS;
}

Status kandrel_invoke_mmap_addref(kandrel_invoke_process& state, uint32_t vaddr, uint32_t len,
                                  uint32_t flags) {
  for (const MapList& list : shared_lists(state)) {
    DeferredLog log;
    const std::lock_guard guard(list.mutex);
    static_map* map = list.maps.find_if([&](const static_map& candidate) {
      return candidate.flags == flags && is_named_by(candidate, vaddr, len);
    });
    if (map == nullptr) continue;
    if (take_reference(*map)) return OBU_SUCCESS;
    DEFER_ERROR(log, "%s: Too many references to map 0x%x", __func__, vaddr);
    DEFER_ERROR(log, "Error 0x%x: %s failed\n", OBU_EMAPREFS, __func__);
    return fail(OBU_EMAPREFS);
  }
  return FAIL_LOGGED(OBU_ENOMAPPING, "Error 0x%x: %s failed\n", __func__);
}

Status kandrel_invoke_mmap_release(kandrel_invoke_process& state, uint32_t vaddr, uint32_t len) {
  LooseMap removed;
  for (const MapList& list : shared_lists(state)) {
    if (&list.maps == &gpmaps) trace_global_candidates(vaddr, len);
    const std::lock_guard guard(list.mutex);
    static_map* map = find_range(list, vaddr, len);
    if (map == nullptr) continue;
    removed = drop_reference(*map);
    return OBU_SUCCESS;
  }
  return FAIL_LOGGED(OBU_ENOMAPPING, "Error 0x%x: %s failed\n", __func__);
}

Status kandrel_invoke_find_map(kandrel_invoke_process& state, int32_t fd, uint64_t buf, uint64_t len,
                               uint32_t* flags) {
  TRACE_HIGH("%s buf 0x%llx len 0x%llx", __func__, buf, len);
  const std::optional<uint32_t> found = flags_of_map(state, fd, buf, len);
  if (!found) {
    return FAIL_LOGGED(OBU_ENOMAPPING, "Error 0x%x: %s failed for fd %d buf 0x%llx len 0x%llx\n", __func__,
                       fd, buf, len);
  }
  *flags = *found;
  TRACE_HIGH("%s: Successfully found mapping for addr 0x%llx len 0x%llx flags 0x%x", __func__, buf, len,
             *found);
  return OBU_SUCCESS;
}

Status kandrel_invoke_mmap_destroy(kandrel_invoke_process& state, uint64_t buf, uint64_t len) {
  TRACE_HIGH("%s: buf 0x%llx len 0x%llx", __func__, buf, len);
  LooseMap removed;
  for (const MapList& list : all_lists(state)) {
    const std::lock_guard guard(list.mutex);
    static_map* map = find_range(list, buf, len);
    if (map == nullptr || map->refs != 1) continue;
    removed = drop_reference(*map);
    return OBU_SUCCESS;
  }
  return FAIL_LOGGED(OBU_ENOMAPPING, "Error 0x%x: %s failed, buf 0x%llx length 0x%llx\n", __func__, buf, len);
}

static_map* acquire_static_map(kandrel_invoke_process& state, uint64_t remote_va) {
  DeferredLog log;
  const std::lock_guard guard(state.mutex);
  static_map* map =
      state.maps_f0.find_if([&](const static_map& candidate) { return candidate.remote.start == remote_va; });
  if (map == nullptr || take_reference(*map)) return map;
  DEFER_ERROR(log, "Error 0x%x: %s: Too many references to map 0x%llx", fail(OBU_EMAPREFS), __func__,
              map->vaddr.start);
  return nullptr;
}

void release_static_map(kandrel_invoke_process& state, static_map& map) {
  LooseMap removed;
  const std::lock_guard guard(state.mutex);
  removed = drop_reference(map);
}

void static_map_list_destroy(Norve<static_map>& maps) {
  while (static_map* map = maps.pop_front()) static_map_free(map);
}

}  // namespace kandrel
