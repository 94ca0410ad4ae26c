// Ties a call's buffers and handles to memory objects and maps, and lets go of them afterwards.
#include "platform/kandrel_invoke/log_packet.h"
#include "platform/kandrel_invoke/src/call.h"
#include "platform/kandrel_invoke/src/map_lists.h"

namespace kandrel {
namespace {

// Gives a call its hold on the memory it works with and takes that hold back at the end. Static
// maps are linked to the ranges first, while the header is mapped; then the memory object is
// created, with a stream id taken from the first page entry or, if that is 0, from the header's
// physical address. Registering pages needs that object, and handles add references on fd records.
// kandrel_dsp_unmap_pages undoes the links and references that the call recorded.
uint32_t stream_id_of_buffers(const Call& call) {
  const uint64_t first_page = call.rpra.page(0).addr;
  return stream_id_of(first_page != 0 ? first_page : call.hdr_info.pa);
}

Status kandrel_invoke_map(kandrel_mem& mem, const smq_phy_page& page, uint64_t va) {
  uint64_t mapped = 0;
  return LOG_IF_FAILED(kandrel_mem_map_page(mem, &mapped, kPermReadWrite, kDefaultCacheAttr, page, va),
                       "Error 0x%x: %s failed num pages %d\n", __func__, 1);
}

// A region spans the whole extent, since the ranges that lie inside this one get none of their own.
Status register_pages(Call& call, const buf_range& range) {
  // A range from 0x1000 with its extent ending at 0x4000 registers 0x3000 bytes. With num at 0 or
  // below nothing is registered, which suits a range covered by another's extent.
  for (int32_t i = 0; i < range.num; ++i) {
    const smq_phy_page extent{call.rpra.page(range.pgidx + i).addr, range.extent_end - range.start_vaddr};
    TRY(kandrel_invoke_map(*call.pages_mem, extent, address_of(call.pra[range.buf_index].buf.pv)));
  }
  return OBU_SUCCESS;
}

Status hold_fd(Call& call, uint32_t index) {
  const remote_arg64 handle = call.rpra.argument(index);
  const auto fd = static_cast<int32_t>(handle.fd());
  TRY(kandrel_invoke_static_map_fd_alloc(*call.ctx.process, fd, handle.offset(),
                                         static_cast<uint32_t>(handle.len), call.rpra.page(index),
                                         KANDREL_MAP_DMAHANDLE, true));
  // Recorded only after the reference is taken. If the third handle fails, the count is 2 and the
  // release drops just those two; an fd named twice is held and released twice.
  call.held_fds[call.held_fd_count++] = fd;
  return OBU_SUCCESS;
}

Status get_pages(Call& call) {
  for (const buf_range* range : call.br) {
    if (range->type == RangeType::kOwnPages) TRY(register_pages(call, *range));
  }
  for (uint32_t i = call.counts.buffers(); i < call.counts.total(); ++i) TRY(hold_fd(call, i));
  send_log_packet(LogPacketCode::kMapped, call.msg);
  return OBU_SUCCESS;
}

void buf_range_static_release_map(kandrel_invoke_process& state, buf_range& range) {
  static_map* map = linked_map(range);
  if (map == nullptr) return;
  release_static_map(state, *map);
  range.smap = 0;
  range.remote_va = 0;
}

void report_idle_fds(kandrel_invoke_process& state, return_area& returned) {
  std::array<int32_t, return_area::kFds> freed{};
  static_map_dmahandle_fd_list_free(state, freed);
  for (size_t i = 0; i < freed.size(); ++i) returned.fd_list[i] = int64_t{freed[i]};
}

}  // namespace

void kandrel_build_ranges_update_smap(Call& call) {
  for (size_t i = 0; i < call.br.size(); ++i) {
    buf_range& range = *call.br[i];
    // The incoming value serves only as a flag and is cleared before anything can take it for a
    // map's address. A failed lookup leaves 0, and the call goes on without a static map for that
    // range.
    const bool asked = std::exchange(range.smap, 0) != 0;
    if (!asked || range.remote_va == 0) continue;
    range.smap = address_of(acquire_static_map(*call.ctx.process, range.remote_va));
    if (range.smap == 0) {
      LOG_ERROR("Error: %s: unable to find user static-map for buf range %d with remote VA 0x%llx", __func__,
                static_cast<int>(i), range.remote_va);
    }
  }
}

Status kandrel_mem_virt_create(Call& call) {
  return LOG_IF_FAILED(kandrel_mem_create(stream_id_of_buffers(call), call.pages_mem),
                       "Error 0x%x: %s failed for pid %u, tid %u, handle 0x%x, sc 0x%x\n", __func__,
                       call.msg.pid, call.msg.tid, call.msg.handle, call.msg.sc);
}

Status kandrel_dsp_get_pages_user(Call& call) {
  return LOG_IF_FAILED(get_pages(call), "Error 0x%x : %s failed for pid %u, tid %u, handle 0x%x, sc 0x%x\n",
                       __func__, call.msg.pid, call.msg.tid, call.msg.handle, call.msg.sc);
}

void kandrel_dsp_unmap_pages(Call& call) {
  kandrel_invoke_process& state = *call.ctx.process;
  for (buf_range* range : call.br) buf_range_static_release_map(state, *range);
  for (const int32_t fd : std::span(call.held_fds).first(call.held_fd_count)) release_fd_reference(state, fd);
  // Comes after the call's own references are dropped, so they no longer count when idle fds are
  // collected. With no fd records, the fd list in the return area is not written here.
  if (state.fd_count != 0) report_idle_fds(state, call.returned());
  send_log_packet(LogPacketCode::kUnmapped, call.msg);
}

}  // namespace kandrel
