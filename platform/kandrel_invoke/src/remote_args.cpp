// Builds the module's argument array, and records the cache maintenance that its buffers need.
#include "platform/kandrel_invoke/src/call.h"
#include "platform/kandrel_invoke/src/map_lists.h"

namespace kandrel {
namespace {

constexpr uint32_t kEdgeLineSize = 32;

kandrel_mem& memory_of(const Call& call, const buf_range& range) {
  const static_map* map = linked_map(range);
  return map != nullptr ? *map->mem : *call.pages_mem;
}

Status record_whole_pages(kandrel_mem& mem, AddressRange buffer) {
  const uint64_t start = align_down(buffer.start, kPageSize);
  return kandrel_mem_set_inv(mem, start, align_up(buffer.end, kPageSize) - start);
}

// A line that an output buffer only partly covers also holds bytes of the application's.
Status record_edge_lines(kandrel_mem& mem, AddressRange buffer) {
  for (const uint64_t edge : {buffer.start, buffer.end}) {
    if (is_aligned(edge, kEdgeLineSize)) continue;
    TRY(kandrel_mem_set_inv(mem, align_down(edge, kEdgeLineSize), kEdgeLineSize));
  }
  return OBU_SUCCESS;
}

Status get_buffer(Call& call, const buf_range& range) {
  const remote_arg64 sent = call.rpra.argument(range.buf_index);
  remote_buf& buffer = call.pra[range.buf_index].buf;
  buffer.len = static_cast<uint32_t>(sent.len);
  if (buffer.len == 0) {
    buffer.pv = nullptr;
    return OBU_SUCCESS;
  }
  buffer.pv = pointer_to(address_of(buffer.pv) + sent.pv % kPageSize);

  kandrel_mem& mem = memory_of(call, range);
  const auto bytes = AddressRange::of(address_of(buffer.pv), buffer.len);
  TRY(call.names_input(range) ? record_whole_pages(mem, bytes) : record_edge_lines(mem, bytes));
  kandrel_mem_dirty(mem);
  return OBU_SUCCESS;
}

Status get_buffers(Call& call) {
  for (const buf_range* range : call.br) {
    if (call.names_buffer(*range)) TRY(get_buffer(call, *range));
  }
  return OBU_SUCCESS;
}

Status put_buffers(Call& call) {
  for (const buf_range* range : call.br) {
    if (!call.names_buffer(*range) || call.names_input(*range)) continue;
    const remote_buf buffer = call.pra[range->buf_index].buf;
    if (buffer.len == 0) continue;
    kandrel_mem& mem = memory_of(call, *range);
    TRY(kandrel_mem_set_flush(mem, address_of(buffer.pv), buffer.len));
    kandrel_mem_dirty(mem);
  }
  return OBU_SUCCESS;
}

}  // namespace

Status get_remote_args(Call& call) {
  TRY(LOG_IF_FAILED(get_buffers(call), "Error 0x%x: %s failed for sc 0x%x\n", __func__, call.msg.sc));
  for (uint32_t i = call.counts.buffers(); i < call.counts.total(); ++i) {
    call.pra[i].h64 = call.rpra.argument(i).pv;
  }
  return OBU_SUCCESS;
}

Status put_remote_args(Call& call) {
  TRY(LOG_IF_FAILED(put_buffers(call), "Error 0x%x: %s failed for handle 0x%x, sc 0x%x (pid %u, tid %u)\n",
                    __func__, call.msg.handle, call.msg.sc, call.msg.pid, call.msg.tid));
  for (const remote_arg& handle : std::span(call.pra, call.counts.total()).last(call.counts.output_handles)) {
    flush_output_fd(*call.ctx.process, handle.dma.fd);
  }
  return OBU_SUCCESS;
}

}  // namespace kandrel
