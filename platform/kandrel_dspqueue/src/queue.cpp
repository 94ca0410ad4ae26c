/*
 * Takes over the layout of a queue from memory shared with the application, and finds a queue's
 * record again by its id. adopt_header() copies the header once, checks the copy and fills the
 * record from that same copy, so a later change in shared memory cannot move a ring. The lookups
 * afterwards go from the id to the table slot, and the caller chooses the status with which a bad
 * id or a stale mapping is refused.
 */
#include "platform/kandrel_dspqueue/src/queue.h"

namespace kandrel {
namespace {

constexpr uint32_t kKnownHeaderFlags = DSPQUEUE_HEADER_FLAG_WAITERS | DSPQUEUE_HEADER_FLAG_DSPSIGNAL;

// The alignment is tested on the final address, since the offset alone says nothing about where
// the mapping starts.
bool holds_position(Bytes memory, uint32_t offset) {
  return fits(offset, sizeof(dspqueue_position), memory.size()) &&
         is_aligned(address_of(memory.data()) + offset, alignof(dspqueue_position));
}

bool holds_ring(Bytes memory, const dspqueue_direction& ring) {
  return ring.size != 0 && is_aligned(ring.size, kRingSlot) &&
         fits(ring.data_offset, ring.size, memory.size()) && holds_position(memory, ring.reader_offset) &&
         holds_position(memory, ring.writer_offset);
}

// OBU_EREFUSED for a header of a newer kind, so that the application can offer an older one.
Status check_header(Bytes memory, const dspqueue_header& header, uint32_t count) {
  // The count comes before the version, so a stale mapping is reported as corrupt and not as a
  // header of a newer kind.
  if (header.queue_count != count) {
    LOG_ERROR("Queue count mismatch: Memory %u, arg %u. This can result from stale memory mappings.",
              header.queue_count, count);
    return DSPQUEUE_ECORRUPT;
  }
  if (header.version > kDspqueueVersion || header.flags > kKnownHeaderFlags) {
    TRACE_HIGH("%s: Unsupported queue header: Version %u flags 0x%x", "dspqueue_rpc_create_queue2",
               header.version, header.flags);
    return OBU_EREFUSED;
  }
  VERIFY(holds_ring(memory, header.request) && holds_ring(memory, header.response), DSPQUEUE_ECORRUPT,
         "the mapping holds both rings");
  return OBU_SUCCESS;
}

void take_rings(dspqueue_record& queue, const dspqueue_header& header, uint32_t count) {
  queue.queue_count = count;
  queue.signals_only_waiters = (header.flags & DSPQUEUE_HEADER_FLAG_WAITERS) != 0;
  queue.uses_dspsignal = (header.flags & DSPQUEUE_HEADER_FLAG_DSPSIGNAL) != 0;
  queue.request = SharedRing::at(queue.memory.data(), header.request);
  queue.response = SharedRing::at(queue.memory.data(), header.response);
  // The shell reads requests and writes responses, so these are the two positions that it owns.
  queue.reading.own = queue.request.reader;
  queue.writing.own = queue.response.writer;
}

}  // namespace

constinit QueueTable* process_queues = nullptr;

Status adopt_header(dspqueue_record& queue, uint32_t count) {
  // Drops whatever the cache holds of the mapping, so that the header is read as the application
  // left it in memory.
  maintain_cache(queue.memory.data(), queue.memory.size(), VURO_CACHE_CLEAN_INVALIDATE);
  const auto header = read_at<dspqueue_header>(queue.memory, 0);
  VERIFY(header, DSPQUEUE_ECORRUPT, "the mapping holds a queue header");
  // The compiler may not go back to the shared memory for what it has copied.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  TRACE_HIGH("Queue mapped: fd %d, mapped at %p, handle %p, count %u", queue.user_queue_fd,
             queue.memory.data(), &queue, header->queue_count);
  TRY(check_header(queue.memory, *header, count));
  take_rings(queue, *header, count);
  return OBU_SUCCESS;
}

uint32_t count_in_memory(const dspqueue_record& queue) {
  uint32_t count = 0;
  // Needs a record that adopt_header() accepted, which proved that the memory is long enough for a
  // header.
  std::memcpy(&count, &queue.memory[offsetof(dspqueue_header, queue_count)], sizeof count);
  return count;
}

Status check_queue_id(uint64_t queue_id, Status refusal) {
  // The upper half of an id is the process and the lower half the table slot: process 5 and slot 3
  // give 0x500000003.
  VERIFY(queue_id >> 32 == static_cast<uint32_t>(vuro_process_get_id()), refusal,
         "DSPQID_GET_PID(queue_id) == (uint32_t)vuro_process_get_id()");
  VERIFY(static_cast<uint32_t>(queue_id) < DSPQUEUE_MAX_PROCESS_QUEUES, refusal,
         "id < DSPQUEUE_MAX_PROCESS_QUEUES");
  return OBU_SUCCESS;
}

Status find_queue(QueueTable& table, uint64_t queue_id, Status refusal, dspqueue_record*& queue) {
  // The range check has to come first, because the lower half of the id indexes the table on the
  // next line.
  TRY(check_queue_id(queue_id, refusal));
  queue = table.queues[static_cast<uint32_t>(queue_id)];
  VERIFY(queue != nullptr, refusal, "q != NULL");
  VERIFY(queue->magic == DSPQUEUE_DSP_MAGIC, refusal, "q->magic == DSPQUEUE_DSP_MAGIC");
  return OBU_SUCCESS;
}

Status check_not_stale(const dspqueue_record& queue, Status refusal) {
  const uint32_t count = count_in_memory(queue);
  if (count == queue.queue_count) return OBU_SUCCESS;
  LOG_ERROR("Queue count mismatch: Memory %u, queue %u", count, queue.queue_count);
  return refusal;
}

}  // namespace kandrel
