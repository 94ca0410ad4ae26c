// The shell's accesses to a ring, each with its cache maintenance. All run under the queue lock.
#pragma once

#include "platform/kandrel_dspqueue/src/queue.h"

namespace kandrel {

inline Status check_count(const dspqueue_record& queue) {
  VERIFY(count_in_memory(queue) == queue.queue_count, DSPQUEUE_ECORRUPT,
         "q->header->queue_count == q->queue_count");
  return OBU_SUCCESS;
}

inline Status check_sound(const RingState& state) {
  VERIFY(state.sound(), DSPQUEUE_ECORRUPT, "both positions are slots of the ring");
  return OBU_SUCCESS;
}

inline Status request_state(const dspqueue_record& queue, RingState& state) {
  const uint32_t written = load_fresh(queue.request.writer->position);
  state = {queue.request.size, queue.request.reader->position, written};
  return check_sound(state);
}

inline Status response_state(const dspqueue_record& queue, RingState& state) {
  state = {queue.response.size, load_fresh(queue.response.reader->position), queue.response.writer->position};
  return check_sound(state);
}

// A null target skips the bytes.
inline void copy_out(const SharedRing& ring, uint32_t offset, void* target, size_t size) {
  if (target == nullptr || size == 0) return;
  maintain_cache(ring.data + offset, size, VURO_CACHE_INVALIDATE);
  std::memcpy(target, ring.data + offset, size);
  // The compiler may not go back to the ring for what it has copied.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

inline void copy_in(const SharedRing& ring, uint32_t offset, const void* source, size_t size) {
  if (size == 0) return;
  std::memcpy(ring.data + offset, source, size);
  maintain_cache(ring.data + offset, size, VURO_CACHE_CLEAN);
}

inline void publish(dspqueue_position& own, uint32_t position, uint32_t packet_count) {
  own.position = position;
  own.packet_count = packet_count;
  maintain_cache(&own, offsetof(dspqueue_position, waiting), VURO_CACHE_CLEAN);
}

inline void store_if_wanted(uint32_t* target, uint32_t value) {
  if (target != nullptr) *target = value;
}

}  // namespace kandrel
