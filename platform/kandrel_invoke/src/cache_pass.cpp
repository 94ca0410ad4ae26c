// The one sweep of cache maintenance that comes between a module's return and the answer.
#include "platform/kandrel_invoke/src/call.h"
#include "port/vuro.h"

namespace kandrel {
namespace {

constexpr char kCacheClean[] = "kandrel_invoke_cache_clean";

void invalidate_header(const hdr_buf& header) {
  const int result = vuro_mem_cache_clean(header.va, header.size, VURO_CACHE_INVALIDATE, VURO_CACHE_DATA);
  if (result == VURO_OK) return;
  static constexpr char kFailed[] =
      "Error 0x%x: %s: failed to invalidate header VA 0x%llx, PA 0x%llx, size %zu ";
  LOG_ERROR(kFailed, result, kCacheClean, header.va, header.pa, size_t{header.size});
  LOG_RING_AND_APPS(kFailed, result, kCacheClean, header.va, header.pa, size_t{header.size});
}

// The stream whose flush covers both the header and the data.
uint32_t common_stream(const Call& call) {
  const uint32_t sid = stream_id_of(call.hdr_info.pa);
  if (!call.pages_mem || call.pages_mem->sid == sid) return sid;
  LOG_HIGH(
      "Mismatch in process SID used in header and data %d %d, using default stream id 0 for full cache clean",
      sid, call.pages_mem->sid);
  return kWholeCache;
}

// The object of the standing map that the range's buffer lies in, or null.
kandrel_mem* standing_memory(const Call& call, const buf_range& range) {
  const static_map* map = linked_map(range);
  return map != nullptr && call.names_buffer(range) ? map->mem.get() : nullptr;
}

// Judges every object, also after the first yes: a whole-cache flush stands in for the work of all of them,
// so it must cover all of their streams.
bool needs_whole_cache(const Call& call, StreamTable& streams) {
  bool needed = call.pages_mem && kandrel_mem_needs_flush_all(*call.pages_mem, streams);
  for (const buf_range* range : call.br) {
    if (kandrel_mem* mem = standing_memory(call, *range))
      needed |= kandrel_mem_needs_flush_all(*mem, streams);
  }
  return needed;
}

Status sync_both(kandrel_mem& mem) {
  const Status flushed = kandrel_mem_sync_flush(mem);
  return flushed | kandrel_mem_sync_inv(mem);
}

Status maintain_by_range(const Call& call) {
  if (call.pages_mem) TRY(sync_both(*call.pages_mem));
  Status results = OBU_SUCCESS;
  for (const buf_range* range : call.br) {
    if (kandrel_mem* mem = standing_memory(call, *range)) results |= sync_both(*mem);
  }
  return results;
}

}  // namespace

void kandrel_invoke_cache_clean(Call& call) {
  if (call.hdr_info.pa != 0) invalidate_header(call.hdr_info);
  const uint32_t sid = common_stream(call);

  StreamTable streams{};
  const bool whole_cache = needs_whole_cache(call, streams);
  TRACE_HIGH("%s: iregion flush all %d nStaticMaps %d", __func__, whole_cache,
             call.pra != nullptr ? static_cast<int>(call.br.size() - call.counts.buffers()) : 0);
  if (whole_cache && kandrel_mem_sid_pool_flush_all(&streams) == OBU_SUCCESS) {
    if (call.pages_mem) kandrel_mem_clean(*call.pages_mem);
    return;
  }

  if (const Status status = maintain_by_range(call); status != OBU_SUCCESS) {
    LOG_ERROR("Error 0x%x: %s: cache flush failed, cleaning entire cache for sid %d", status, __func__, sid);
    kandrel_mem_flush_all(sid);
  }
}

Status kandrel_invalidate_input_buffers(const Call& call) {
  for (const remote_arg& input : std::span(call.pra, call.counts.inputs)) {
    const uintptr_t address = address_of(input.buf.pv);
    if (input.buf.len == 0) continue;
    if (vuro_mem_cache_clean(address, input.buf.len, VURO_CACHE_INVALIDATE, VURO_CACHE_DATA) != VURO_OK) {
      return FAIL_LOGGED(OBU_ECACHE, "Error 0x%x: %s: failed for addr 0x%llx len 0x%x", __func__,
                         uint64_t{address}, input.buf.len);
    }
  }
  return OBU_SUCCESS;
}

}  // namespace kandrel
