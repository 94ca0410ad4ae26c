// What users do with an fd's record while it exists: map it, reference it, and let go of it again.
#include "platform/apps_mem/apps_mem.h"
#include "platform/base/bounds.h"
#include "platform/base/scope.h"
#include "platform/exports/mapping.h"
#include "platform/kandrel_invoke/src/dsp_mapping.h"
#include "platform/kandrel_invoke/src/fd_records.h"

namespace kandrel {
namespace {

constexpr uint64_t TWO_GB = uint64_t{1} << 31;

constexpr char kCreate[] = "kandrel_invoke_fd_mmap_create";
constexpr char kDestroy[] = "kandrel_invoke_fd_mmap_destroy";
constexpr char kGet[] = "kandrel_invoke_fd_mmap_get";
constexpr char kPut[] = "kandrel_invoke_fd_mmap_put";

// Everything from here to the entries runs with the state's mutex held, and lets go of it to block or to log.

// Holds one of a record's own mutexes, and keeps the record from being freed meanwhile. The state's mutex is
// released during the wait, so the record may have changed by the time this exists.
class [[nodiscard]] Turn {
 public:
  Turn(kandrel_invoke_process& state, fd_map& map, Mutex& mutex) : map_(map), mutex_(mutex) {
    ++map_.busy;
    const Unlocked waiting(state.mutex);
    mutex_.lock();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() {
    mutex_.unlock();
    --map_.busy;
  }

 private:
  fd_map& map_;
  Mutex& mutex_;
};

template <typename T>
void store(T* output, std::type_identity_t<T> value) {
  if (output != nullptr) *output = value;
}

bool is_private(const fd_map& map) { return map.flags == kMapFdPrivate || map.flags == kMapFdPrivateDelayed; }

void add_user(fd_map& map) {
  ++map.refs;
  ++map.map_count;
}

// Refused when the counts, which packets and calls raise too, are at their top. A record that nobody holds
// waits only for the sweep: the application may already have its pages back, so it is as good as gone.
Status take_user(fd_map& map) {
  REQUIRE(map.refs != 0, OBU_ENOMAPPING);
  REQUIRE(!is_full_with_drops(map.refs, map) && !is_full(map.map_count), OBU_EMAPREFS);
  add_user(map);
  return OBU_SUCCESS;
}

void remove_user(fd_map& map) {
  lower(map.refs);
  lower(map.map_count);
}

Status request_address(const fd_map& map) {
  return apps_mem_dma_handle_map(map.fd, static_cast<int32_t>(map.offset), static_cast<int32_t>(map.len));
}

Status return_address(const fd_map& map) {
  return apps_mem_dma_handle_unmap(map.fd, static_cast<int32_t>(map.len));
}

Status request_address_for_create(const fd_map& map) {
  TRACE_MAPPING("%s: map fd %d", kCreate, map.fd);
  return LOG_IF_FAILED(
      request_address(map),
      "Error 0x%x: %s apps_mem_dma_handle_map failed for fd %d of length 0x%llx bytes(offset 0x%lx)\n",
      kCreate, map.fd, map.len, static_cast<unsigned long>(map.offset));
}

Status request_address_for_get(const fd_map& map) {
  TRACE_MAPPING("%s map fd %d", kGet, map.fd);
  return LOG_IF_FAILED(request_address(map), "Error 0x%x: %s apps_mem_dma_handle_map failed for fd %d \n",
                       kGet, map.fd);
}

Status ensure_address(kandrel_invoke_process& state, fd_map& map, Status (*request)(const fd_map&)) {
  if (map.paddr.start != 0) return OBU_SUCCESS;
  REQUIRE(map.len < TWO_GB, OBU_ESIZE);
  const Turn turn(state, map, map.mutex);
  if (map.paddr.start == 0) {
    const Unlocked calling(state.mutex);
    TRY(request(map));
  }
  REQUIRE(map.paddr.start != 0, OBU_EBADARG);
  return OBU_SUCCESS;
}

Status ensure_mapping(kandrel_invoke_process& state, fd_map& map, FdMapRequest request) {
  if (map.mapping.mem) return OBU_SUCCESS;
  const Turn turn(state, map, map.mapping_mutex);
  if (map.mapping.mem) return OBU_SUCCESS;
  const smq_phy_page whole{map.paddr.start, map.paddr.size()};
  request.len = whole.size;
  request.flags = map.flags;
  DspMapping mapping;
  {
    const Unlocked validating(state.mutex);
    TRY(make_dsp_mapping(request, whole, mapping));
  }
  map.mapping = std::move(mapping);
  return OBU_SUCCESS;
}

Status add_user_mapping(kandrel_invoke_process& state, fd_map& map, const FdMapRequest& request,
                        uint64_t& address) {
  // Counted from the start, so that nobody takes the address or the mapping away halfway.
  TRY(take_user(map));
  ScopeExit undo([&] { remove_user(map); });
  TRY(ensure_address(state, map, request_address_for_create));
  const int64_t offset = int64_t{map.offset} + request.offset;
  REQUIRE(offset >= 0 && fits(offset, request.len, map.paddr.size()), OBU_EOUTSIDE);
  TRY(ensure_mapping(state, map, request));
  address = map.mapping.vaddr.start + offset;
  undo.dismiss();
  return OBU_SUCCESS;
}

Status flush_and_unmap(int32_t fd, const DspMapping& mapping, uint64_t length) {
  TRACE_MAPPING("%s destroy DSP mapping for fd %d", kDestroy, fd);
  if (record_flush(mapping) != OBU_SUCCESS) {
    LOG_ERROR("Error: %s: kandrel_mem_flush failed for start_vaddr=0x%llx, end_vaddr=0x%llx", kDestroy,
              mapping.vaddr.start, mapping.vaddr.end);
  }
  if (kandrel_mem_sync_flush(*mapping.mem) != OBU_SUCCESS) {
    LOG_ERROR("Error: %s: kandrel_mem_sync_flush for %p", kDestroy, mapping.mem.get());
  }
  return kandrel_munmap_va(fd, mapping.vaddr.start, length);
}

// Removes the mapping, unless a new user has come or a queue still reads through it, or may again once a
// failing packet's drop is undone. When the platform refuses, it stays.
Status take_down(kandrel_invoke_process& state, fd_map& map, uint64_t length) {
  const Turn turn(state, map, map.mapping_mutex);
  if (!map.mapping.mem || map.map_count != 0 || read_by_queues(map)) return OBU_SUCCESS;
  DspMapping mapping = std::exchange(map.mapping, {});
  ScopeExit keep([&] { map.mapping = std::move(mapping); });
  const Unlocked unmapping(state.mutex);
  TRY(flush_and_unmap(map.fd, mapping, length));
  keep.dismiss();
  return OBU_SUCCESS;
}

// Ends the last user mapping of a record whose counts have been lowered; a failure means that the mapping
// stays. A pending record whose mapping has gone then gives its address back, with the outcome `given_back`.
Status end_last_use(kandrel_invoke_process& state, fd_map& map, uint64_t length, const char* caller,
                    Status& given_back) {
  const uint64_t address = map.paddr.start;
  const Turn turn(state, map, map.mutex);
  TRY(take_down(state, map, length));
  const bool overtaken = map.map_count != 0 || map.paddr.start != address || map.mapping.mem;
  if (!map.addr_pending || overtaken) return OBU_SUCCESS;
  map.paddr = {};
  const Unlocked calling(state.mutex);
  TRACE_MAPPING("%s unmap fd %d", caller, map.fd);
  given_back = return_address(map);
  return OBU_SUCCESS;
}

// The creator of a record that was mapped at once takes the mapping away together with the record.
bool mapping_ends_with_last_user(const fd_map& map) {
  return (holders(map) <= 1 || map.addr_pending) && map.mapping.mem && map.flags != kMapFd &&
         map.flags != kMapFdPrivate;
}

Status remove_user_mapping(kandrel_invoke_process& state, fd_map& map, uint64_t length, Status& given_back) {
  const uint32_t dropped_refs = map.refs != 0 ? 1 : 0;
  remove_user(map);
  if (map.map_count != 0 || !mapping_ends_with_last_user(map)) return OBU_SUCCESS;
  const Status status = end_last_use(state, map, length, kDestroy, given_back);
  if (status != OBU_SUCCESS) {
    map.refs += dropped_refs;
    ++map.map_count;
  }
  return status;
}

fd_map* find_to_unmap(const kandrel_invoke_process& state, int32_t fd, uint64_t addr, uint64_t len) {
  return state.fd_maps.find_if([&](const fd_map& map) {
    return (fd != -1 && map.fd == fd) || (map.mapping.mem && map.mapping.vaddr.holds(addr, len));
  });
}

Status put_reference(kandrel_invoke_process& state, fd_map& map, Status& given_back) {
  if (is_private(map)) return OBU_EREFUSED;
  REQUIRE(map.refs != 0 && map.map_count != 0, OBU_EMAPREFS);
  remove_user(map);
  if (map.map_count != 0 || !map.addr_pending) return OBU_SUCCESS;
  const Status status = end_last_use(state, map, map.mapping.vaddr.size(), kPut, given_back);
  if (status != OBU_SUCCESS) add_user(map);
  return status;
}

void add_packet_reference(fd_map& map, int32_t ref) {
  map.packet_refs += ref;
  map.buffer_refs += ref;
  map.refs += ref;
}

// Each packet's change is undone as it was made, whatever other packets have done since: what a packet has
// just done may leave the last reference, or none. A drop gives its reference back, unless the undoing of the
// REF that added it has taken it already. A REF takes its reference away again; when a drop in flight has
// taken it instead, that drop is left nothing to give back, and when a kept drop has, nothing is left to
// undo.
void undo_packet_change(fd_map& map, int32_t ref) {
  if (ref == 1) {
    lower(map.drops_in_flight);
    if (map.hollow_drops != 0) {
      --map.hollow_drops;
      return;
    }
    add_packet_reference(map, 1);
    return;
  }
  if (map.packet_refs != 0) {
    add_packet_reference(map, -1);
    return;
  }
  if (map.hollow_drops < map.drops_in_flight) ++map.hollow_drops;
}

Status change_buffer_reference(fd_map& map, int32_t ref, BufferHolder holder, DeferredLog& log) {
  if (ref == 0) return OBU_SUCCESS;
  if (holder == BufferHolder::kPacketUndo) {
    REQUIRE(ref == 1 || ref == -1, OBU_EMAPREFS);
    undo_packet_change(map, ref);
    return OBU_SUCCESS;
  }
  REQUIRE((ref == 1 || ref == -1) && map.refs != 0, OBU_EMAPREFS);
  if (ref == 1 && (is_full_with_drops(map.refs, map) || is_full_with_drops(map.buffer_refs, map) ||
                   is_full_with_drops(map.packet_refs, map))) {
    DEFER_ERROR(log, "kandrel_buffer_ref: Too many references to buffer %d", map.fd);
    return fail(OBU_EMAPREFS);
  }
  // The shell drops only what it took, even when hosted code has since unmapped the buffer and its hold is
  // the last beside the record's own: refusing that would keep a queue from ever being destroyed.
  if (holder == BufferHolder::kShell || holder == BufferHolder::kShellLocked) {
    REQUIRE(ref == 1 || map.buffer_refs != 0, OBU_EMAPREFS);
    map.buffer_refs += ref;
    map.refs += ref;
    return OBU_SUCCESS;
  }
  if (ref == -1 && map.refs == 2) {
    DEFER_ERROR(log, "kandrel_buffer_ref: Attempting to remove last reference to buffer %d", map.fd);
    return fail(OBU_EEXITING);
  }
  if (ref == -1 && map.packet_refs == 0) {
    DEFER_ERROR(log, "kandrel_buffer_ref: Packet drops a reference to buffer %d that no packet added",
                map.fd);
    return fail(OBU_EMAPREFS);
  }
  add_packet_reference(map, ref);
  if (ref == -1) ++map.drops_in_flight;
  return OBU_SUCCESS;
}

// A user mapping that ended while a queue or a packet still read through the mapping left it, and a pending
// record's address, in place. The last such hold ends that use after all. The hold has gone either way: when
// the platform keeps the mapping, the record's release tries again.
void end_deferred_use(kandrel_invoke_process& state, fd_map& map, DeferredLog& log) {
  if (map.buffer_refs != 0 || map.map_count != 0 || !mapping_ends_with_last_user(map)) return;
  const int32_t fd = map.fd;
  Status given_back = OBU_SUCCESS;
  if (end_last_use(state, map, map.mapping.vaddr.size(), kDestroy, given_back) != OBU_SUCCESS) return;
  if (given_back != OBU_SUCCESS) {
    DEFER_ERROR(log, "Error 0x%x: %s: apps_mem_dma_handle_unmap to unmap fd %d", given_back, kDestroy, fd);
  }
}

// Runs `action` on the fd's record under the state's mutex.
template <typename Action>
Status with_record(kandrel_invoke_process& state, int32_t fd, Action action) {
  const std::lock_guard guard(state.mutex);
  fd_map* map = find_fd(state, fd);
  REQUIRE(map != nullptr, OBU_ENOMAPPING);
  return action(*map);
}

}  // namespace

Status kandrel_invoke_fd_mmap_create(kandrel_invoke_process& state, const FdMapRequest& request,
                                     uint64_t* out) {
  *out = 0;
  TRACE_MAPPING("%s: fd %d flags %d offset 0x%x size 0x%llx", __func__, request.fd, request.flags,
                request.offset, request.len);
  AddressRange paddr;
  uint32_t map_offset = 0;
  const Status status = with_record(state, request.fd, [&](fd_map& map) {
    const Status result = add_user_mapping(state, map, request, *out);
    paddr = map.paddr;
    map_offset = map.offset;
    return result;
  });
  return LOG_IF_FAILED(status,
                       "Error 0x%x: %s failed for fd %d of length 0x%llx bytes(flags 0x%x, offset 0x%lx, map "
                       "start paddr 0x%llx, map end paddr 0x%llx, map offset 0x%x)\n",
                       __func__, request.fd, request.len, request.flags, long{request.offset}, paddr.start,
                       paddr.end, map_offset);
}

Status kandrel_invoke_fd_mmap_destroy(kandrel_invoke_process& state, int32_t fd, uint64_t addr,
                                      uint64_t len) {
  TRACE_MAPPING("%s fd %d len 0x%llx", __func__, fd, len);
  std::unique_lock lock(state.mutex);
  fd_map* map = find_to_unmap(state, fd, addr, len);
  if (map == nullptr) {
    lock.unlock();
    return LOG_IF_FAILED(OBU_ENOMAPPING, "Error 0x%x: %s: unable to unmap addr 0x%llx of length 0x%llx bytes",
                         __func__, addr, len);
  }
  if (map->map_count == 0 || (map->refs == 0 && !map->addr_pending)) {
    lock.unlock();
    LOG_HIGH("Warning: %s: buffer 0x%llx of length 0x%llx bytes is already unmapped.\n", __func__, addr, len);
    return OBU_SUCCESS;
  }
  const int32_t found_fd = map->fd;
  Status given_back = OBU_SUCCESS;
  const Status status = remove_user_mapping(state, *map, len, given_back);
  lock.unlock();
  LOG_IF_FAILED(given_back,
                "Error 0x%x: %s: apps_mem_dma_handle_unmap to unmap fd %d of length 0x%llx bytes addr 0x%llx",
                __func__, found_fd, len, addr);
  return status;
}

Status kandrel_invoke_fd_mmap_get(kandrel_invoke_process& state, int32_t fd, uint64_t* dsp_addr,
                                  uint64_t* paddr, uint32_t* flags, uint64_t* len, bool take_ref) {
  TRACE_MAPPING("%s for fd %d", __func__, fd);
  const Status status = with_record(state, fd, [&](fd_map& map) {
    if (take_ref && is_private(map)) return OBU_EREFUSED;
    store(flags, map.flags);
    store(len, map.len);
    store(dsp_addr, map.mapping.mem ? map.mapping.vaddr.start + map.offset : 0);
    if (take_ref) TRY(take_user(map));
    if (paddr == nullptr) return OBU_SUCCESS;
    const Status fetched = ensure_address(state, map, request_address_for_get);
    if (fetched == OBU_SUCCESS) *paddr = map.paddr.start + map.offset;
    if (fetched != OBU_SUCCESS && take_ref) remove_user(map);
    return fetched;
  });
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed for fd %d \n", __func__, fd);
}

Status kandrel_invoke_fd_mmap_put(kandrel_invoke_process& state, int32_t fd) {
  TRACE_MAPPING("%s for fd %d", __func__, fd);
  Status given_back = OBU_SUCCESS;
  const Status status =
      with_record(state, fd, [&](fd_map& map) { return put_reference(state, map, given_back); });
  LOG_IF_FAILED(given_back, "Error 0x%x: %s apps_mem_dma_handle_unmap failed for fd %d \n", __func__, fd);
  return LOG_IF_FAILED(status != OBU_SUCCESS ? status : given_back, "Error 0x%x: %s failed for fd %d \n",
                       __func__, fd);
}

Status kandrel_invoke_fd_getinfo(kandrel_invoke_process& state, int32_t fd, uint32_t* len) {
  const Status status = with_record(state, fd, [&](const fd_map& map) {
    store(len, static_cast<uint32_t>(map.len));
    return OBU_SUCCESS;
  });
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed\n", __func__);
}

Status kandrel_invoke_static_map_fd_find(kandrel_invoke_process& state, int32_t fd, int32_t ref, uint32_t* va,
                                         uint32_t* size, uint32_t* sid, BufferHolder holder) {
  const auto reference = [&] {
    DeferredLog log;
    const std::lock_guard guard(state.mutex);
    fd_map* map = find_fd(state, fd);
    if (map == nullptr || !map->mapping.mem) {
      DEFER_ERROR(log, "kandrel_buffer_ref: %s buffer %d", map == nullptr ? "Unknown" : "No mapping for", fd);
      // A drop that cannot be undone has been kept after all, and holds the record no longer.
      if (map != nullptr && holder == BufferHolder::kPacketUndo && ref == 1) settle_drop(*map);
      return fail(OBU_ENOMAPPING);
    }
    store(va, static_cast<uint32_t>(map->mapping.vaddr.start + map->offset));
    // Counted from that address, so that a user of both stays inside the mapping.
    const uint64_t mapped = map->mapping.vaddr.size();
    store(size, static_cast<uint32_t>(mapped - std::min<uint64_t>(map->offset, mapped)));
    store(sid, map->mapping.mem->sid);
    TRY(change_buffer_reference(*map, ref, holder, log));
    // A packet's drop can still be reversed, until its packet has gone through. The shell's drop, and the
    // undoing of a failed packet's change, which may have given back nothing for a drop, are final.
    if (holder == BufferHolder::kPacketUndo || (holder == BufferHolder::kShell && ref == -1)) {
      end_deferred_use(state, *map, log);
    }
    return OBU_SUCCESS;
  };
  return LOG_IF_FAILED(reference(), "Error 0x%x: %s failed (fd %d, ref %d)", __func__, fd, ref);
}

Status kandrel_invoke_fd_keep_drop(kandrel_invoke_process& state, int32_t fd) {
  const std::lock_guard guard(state.mutex);
  if (fd_map* map = find_fd(state, fd)) settle_drop(*map);
  return OBU_SUCCESS;
}

Status kandrel_invoke_fd_end_deferred_use(kandrel_invoke_process& state, int32_t fd) {
  DeferredLog log;
  const std::lock_guard guard(state.mutex);
  fd_map* map = find_fd(state, fd);
  if (map != nullptr && map->mapping.mem) end_deferred_use(state, *map, log);
  return OBU_SUCCESS;
}

}  // namespace kandrel
