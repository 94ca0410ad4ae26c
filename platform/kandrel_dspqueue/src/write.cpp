// Writing responses.

#include "platform/kandrel_dspqueue/src/packet_buffers.h"
#include "platform/kandrel_dspqueue/src/ring.h"
#include "platform/kandrel_dspqueue/src/waiting.h"

namespace kandrel {
namespace {

void put_packet(dspqueue_record& queue, const PacketPlace& place, dspqueue_packet_header header,
                const dspqueue_buffer* buffers, const uint8_t* message) {
  const SharedRing& ring = queue.response;
  header.sequence = static_cast<uint8_t>(queue.write_count);
  copy_in(ring, place.header, &header, sizeof header);
  if (place.wraps) copy_in(ring, 0, &header, sizeof header);
  copy_in(ring, place.body, buffers, header.buffer_bytes());
  copy_in(ring, place.body + header.buffer_bytes(), message, header.message_length());

  publish(*ring.writer, place.next, ++queue.write_count);
  store_visibly(queue.owner->state->resp_packet_count[queue.id], queue.write_count);
  TRACE_MEDIUM("Queue %u resp_packet_count = %u, wp %u", queue.id, queue.write_count, place.next);
}

Status write_packet(dspqueue_record& queue, uint32_t flags, uint32_t num_buffers,
                    const dspqueue_buffer* buffers, uint32_t message_length, const uint8_t* message) {
  VERIFY(num_buffers <= DSPQUEUE_MAX_BUFFERS, OBU_EBADARG, "num_buffers <= DSPQUEUE_MAX_BUFFERS");
  VERIFY(message_length <= DSPQUEUE_MAX_MESSAGE_SIZE, OBU_EBADARG,
         "message_length <= DSPQUEUE_MAX_MESSAGE_SIZE");
  VERIFY(num_buffers == 0 || buffers != nullptr, OBU_EBADARG, "buffers != NULL");
  VERIFY(message_length == 0 || message != nullptr, OBU_EBADARG, "message != NULL");
  const auto header = dspqueue_packet_header::of(flags, num_buffers, message_length);
  if (!queue.response.could_hold(header)) {
    LOG_ERROR("Packet size %u too large for queue size %u", header.length, queue.response.size);
    return OBU_EBADARG;
  }

  PacketBuffers named(queue, {buffers, num_buffers});
  const std::lock_guard guard(queue.lock);
  TRY(check_count(queue));
  RingState state;
  TRY(response_state(queue, state));
  const auto place = state.place_to_write(header);
  if (!place) return DSPQUEUE_EWOULDBLOCK;

  TRY(named.apply(kOnSend));
  // Final before the application can read the packet, which nothing stops once it is being put: a failure to
  // signal leaves it written, with the changes that its reader may already rely on.
  named.keep();
  put_packet(queue, *place, header, buffers, message);
  VERIFY_CALL(send_signal(queue, DSPQUEUE_SIGNAL_RESP_PACKET, *queue.response.reader),
              "(nErr = send_signal(q, DSPQUEUE_SIGNAL_RESP_PACKET)) == OBU_SUCCESS");
  return OBU_SUCCESS;
}

}  // namespace

extern "C" int dspqueue_write_noblock(dspqueue_t queue, uint32_t flags, uint32_t num_buffers,
                                      const dspqueue_buffer* buffers, uint32_t message_length,
                                      const uint8_t* message) {
  TRACE_QUEUE(__func__, "Queue %p message %u bytes", queue, message_length);
  const Status status = write_packet(*queue, flags, num_buffers, buffers, message_length, message);
  if (completed(__func__, queue, status) == DSPQUEUE_EWOULDBLOCK) return status;
  return LOG_IF_FAILED(status,
                       "Error 0x%x: %s failed for queue %p (flags %u, num_buffers %u, message_length %u)",
                       __func__, queue, flags, num_buffers, message_length);
}

extern "C" int dspqueue_write(dspqueue_t queue, uint32_t flags, uint32_t num_buffers,
                              const dspqueue_buffer* buffers, uint32_t message_length, const uint8_t* message,
                              uint32_t timeout_us) {
  TRACE_QUEUE(__func__, "Queue %p message %u bytes", queue, message_length);
  const auto attempt = [=] {
    return dspqueue_write_noblock(queue, flags, num_buffers, buffers, message_length, message);
  };
  return completed(__func__, queue, repeat_until_done(*queue, queue->writing, timeout_us, attempt));
}

extern "C" int dspqueue_write_early_wakeup_noblock(dspqueue_t queue, uint32_t wakeup_delay, uint32_t flags) {
  return dspqueue_write_noblock(queue, flags | DSPQUEUE_PACKET_FLAG_WAKEUP, 0, nullptr,
                                wakeup_delay != 0 ? sizeof wakeup_delay : 0,
                                reinterpret_cast<const uint8_t*>(&wakeup_delay));
}

}  // namespace kandrel
