/*
 * Carries out what the flags of one packet's buffers ask for: reference changes on their mappings
 * and maintenance of their cache lines. apply() resolves each buffer into an extent, adds up the
 * bytes that need maintenance, and then either walks the lines or flushes by stream. It stops at
 * the first failure and cleans up nothing itself. The destructor works from the count of buffers
 * referenced so far and from whether keep() was called.
 */
#include "platform/kandrel_dspqueue/src/packet_buffers.h"

#include "platform/kandrel_process/memory_map.h"

namespace kandrel {
namespace {

// From here on, flushing whole caches is quicker than walking the lines.
constexpr uint64_t kFlushAllBytes = kMiB;

// Every bit of `flags` must be set, so resolve() can pass REF and DEREF together and refuse only a
// buffer that has both.
bool has(const dspqueue_buffer& buffer, uint32_t flags) { return (buffer.flags & flags) == flags; }

int32_t reference_change(const dspqueue_buffer& buffer) {
  if (has(buffer, DSPQUEUE_BUFFER_FLAG_REF)) return +1;
  return has(buffer, DSPQUEUE_BUFFER_FLAG_DEREF) ? -1 : 0;
}

// An id beyond the table must not index it, so it falls back to the entry that stands for the
// whole cache.
void mark(StreamTable& streams, uint32_t stream_id) {
  if (stream_id >= streams.size()) {
    LOG_ERROR("Invalid SID %d detected, flush entire cache\n", stream_id);
    stream_id = kWholeCache;
  }
  streams[stream_id] = 1;
}

// For extents with at least one of the two flags; maintain_lines() skips the rest, so "not clean"
// means invalidate here.
vuro_cache_op_t operation_for(const Extent& extent) {
  if (!extent.clean) return VURO_CACHE_INVALIDATE;
  return extent.invalidate ? VURO_CACHE_CLEAN_INVALIDATE : VURO_CACHE_CLEAN;
}

}  // namespace

// Undone last first, so that each change is undone against the counts that it left: a DEREF that a REF of the
// same packet made possible gives its reference back before that REF is taken away.
PacketBuffers::~PacketBuffers() {
  const std::span<const dspqueue_buffer> changed = buffers_.first(referenced_);
  if (kept_) {
    for (const dspqueue_buffer& buffer : changed) {
      if (reference_change(buffer) == -1) kandrel_packet_buffer_let_go(buffer.fd);
    }
    return;
  }
  for (auto buffer = changed.rbegin(); buffer != changed.rend(); ++buffer) {
    const int32_t change = reference_change(*buffer);
    // The opposite change is applied: a REF (+1) is undone with -1, a DEREF (-1) with +1.
    if (change != 0) kandrel_packet_buffer_undo(buffer->fd, -change);
  }
}

void PacketBuffers::keep() {
  for (const dspqueue_buffer& buffer : buffers_.first(referenced_)) {
    if (reference_change(buffer) == -1) kandrel_packet_buffer_keep(buffer.fd);
  }
  kept_ = true;
}

Status PacketBuffers::apply(const BufferRules& rules) {
  if (buffers_.empty()) return OBU_SUCCESS;
  StreamTable streams{};
  uint64_t flush_bytes = 0;
  for (size_t index = 0; index < buffers_.size(); ++index) {
    Extent& extent = extents_[index];
    TRY(resolve(buffers_[index], rules, extent, streams));
    // The sum has 64 bits, so many large extents cannot wrap it. Two buffers of 600 KiB reach the
    // limit together and cause a flush, though neither would alone.
    if (extent.clean || extent.invalidate) flush_bytes += extent.size;
  }
  if (flush_bytes < kFlushAllBytes) return flush_bytes != 0 ? maintain_lines() : OBU_SUCCESS;
  return LOG_CHECK(kandrel_mem_sid_pool_flush_all(&streams),
                   "OBU_SUCCESS == (nErr = kandrel_mem_sid_pool_flush_all(sid_pool))");
}

Status PacketBuffers::resolve(const dspqueue_buffer& buffer, const BufferRules& rules, Extent& extent,
                              StreamTable& streams) {
  VERIFY(!has(buffer, DSPQUEUE_BUFFER_FLAG_REF | DSPQUEUE_BUFFER_FLAG_DEREF), OBU_EBADARG,
         "(b->flags & DSPQUEUE_BUFFER_FLAG_DEREF) == 0");
  uint32_t address = 0;
  uint32_t size = 0;
  uint32_t stream_id = 0;
  const Status status =
      kandrel_packet_buffer_ref(buffer.fd, reference_change(buffer), &address, &size, &stream_id);
  if (status == OBU_ENOMAPPING) {
    LOG_ERROR("Buffer FD %d in queue message not known", buffer.fd);
    return status;
  }
  VERIFY_CALL(status, "nErr == 0");
  // Counted before the extent is checked, so that a buffer refused below still has its reference
  // change undone.
  ++referenced_;

  // Size zero stands for the whole mapping, and is accepted only with offset zero.
  VERIFY(buffer.size != 0 || buffer.offset == 0, rules.bad_extent, "b->offset == 0");
  VERIFY(fits(buffer.offset, buffer.size, size), rules.bad_extent, "bend <= size");
  extent = {address + buffer.offset, buffer.size != 0 ? buffer.size : size, has(buffer, rules.clean_flag),
            has(buffer, rules.invalidate_flag)};
  mark(streams, stream_id);
  return OBU_SUCCESS;
}

Status PacketBuffers::maintain_lines() const {
  for (const Extent& extent : extents_) {
    if (!extent.clean && !extent.invalidate) continue;
    VERIFY(extent.address != 0, OBU_EBADARG, "b->ptr != NULL");
    VERIFY(extent.size != 0, OBU_EBADARG, "b->size > 0");
    maintain_cache(pointer_to(extent.address), extent.size, operation_for(extent));
  }
  return OBU_SUCCESS;
}

}  // namespace kandrel
