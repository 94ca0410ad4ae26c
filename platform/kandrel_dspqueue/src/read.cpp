// Reading requests.

#include <algorithm>
#include <optional>

#include "platform/kandrel_dspqueue/src/packet_buffers.h"
#include "platform/kandrel_dspqueue/src/ring.h"
#include "platform/kandrel_dspqueue/src/waiting.h"
#include "port/processor.h"

namespace kandrel {
namespace {

// Used when a wakeup carries no delay, or a delay of zero.
constexpr uint32_t kDefaultPollUs = 1000;
// Caps the delay that the application asks for, since the polling runs with the queue lock held.
constexpr uint32_t kLongestPollUs = 2500;

constexpr char kPeekCheck[] =
    "(nErr = peek_locked(pq, qp, r, flags, num_buffers, message_length, NULL)) == 0";
constexpr char kReadCheck[] = "(nErr = peek_locked(pq, qp, r, &f, &num_b, &msg_l, &header)) == 0";

// The first of the queued packets, known to lie inside the ring.
struct Packet {
  dspqueue_packet_header header;
  // `body` is where the bytes after the header start, and `next` is the read position once the
  // packet is consumed.
  PacketPlace place;
};

// The caller's room for a packet. Any pointer may be null.
struct Destination {
  uint32_t* flags;
  // Counts only when `buffers` is given; `max_message_length` depends on `message` in the same
  // way.
  uint32_t max_buffers;
  uint32_t* num_buffers;
  dspqueue_buffer* buffers;
  uint32_t max_message_length;
  uint32_t* message_length;
  uint8_t* message;
};

Status peek_locked(const SharedRing& ring, const RingState& state, Packet& packet) {
  // The header is copied out once and only the copy is used from here on, because the application
  // can still change the ring.
  copy_out(ring, state.read, &packet.header, sizeof packet.header);
  VERIFY(packet.header.holds_its_buffers(), DSPQUEUE_ECORRUPT,
         "len >= (8 + nb * sizeof(struct dspqueue_buffer))");
  const auto place = state.place_to_read(packet.header);
  VERIFY(place, DSPQUEUE_ECORRUPT, "the packet lies within the queued bytes");
  packet.place = *place;
  return OBU_SUCCESS;
}

// Looks at the first queued packet without consuming it, so a second call finds the same one. An
// empty ring is an ordinary result and returns before the line that logs failures with `check`.
Status next_packet(const dspqueue_record& queue, Packet& packet, const char* check) {
  RingState state;
  TRY(request_state(queue, state));
  if (state.queued() == 0) return DSPQUEUE_EWOULDBLOCK;
  return LOG_CHECK(peek_locked(queue.request, state, packet), check);
}

Status check_ready(const Packet& packet) {
  VERIFY(packet.header.has(DSPQUEUE_PACKET_FLAG_USER_READY), DSPQUEUE_ECORRUPT,
         "f & DSPQUEUE_PACKET_FLAG_USER_READY");
  return OBU_SUCCESS;
}

// Once the new read position is published, the application may write over the packet, so all that
// is wanted from it must have been copied before. The signal comes last, so that whoever it wakes
// finds both the position and the count already updated.
Status consume(dspqueue_record& queue, const Packet& packet) {
  publish(*queue.request.reader, packet.place.next, ++queue.read_count);
  store_visibly(queue.owner->state->req_space_count[queue.id], queue.read_count);
  const Status status = LOG_CHECK(send_signal(queue, DSPQUEUE_SIGNAL_REQ_SPACE, *queue.request.writer),
                                  "(nErr = send_signal(q, DSPQUEUE_SIGNAL_REQ_SPACE)) == OBU_SUCCESS");
  return LOG_CHECK(status, "OBU_SUCCESS == (nErr = update_read_stats(q, read_state, write_state, r))");
}

// Called with the queue lock held. Any status other than DSPQUEUE_EWOULDBLOCK ends the loop,
// errors included.
Status poll_for_packet(dspqueue_record& queue, uint32_t poll_us, Packet& packet) {
  const uint64_t start_us = now_us();
  uint32_t waited_us = 0;
  Status status = DSPQUEUE_EWOULDBLOCK;
  while (status == DSPQUEUE_EWOULDBLOCK && waited_us < poll_us) {
    port::pause();
    waited_us = static_cast<uint32_t>(now_us() - start_us);
    // The ring is looked at after the clock, so there is one last look past the limit: with a
    // limit of 1000, a reading of 1003 is still followed by an attempt.
    status = next_packet(queue, packet, kReadCheck);
  }
  // Time is added for hits and misses alike; only a miss also raises `wakeup_misses`.
  queue.wakeup_wait_us += waited_us;
  if (status == OBU_SUCCESS) TRACE_MEDIUM("Got packet after %uus", waited_us);
  if (status == DSPQUEUE_EWOULDBLOCK) {
    ++queue.wakeup_misses;
    TRACE_MEDIUM("Didn't get packet after %uus", waited_us);
  }
  return status;
}

// Consumes an early wakeup, and replaces it with the packet that it announces.
Status follow_wakeup(dspqueue_record& queue, Packet& packet) {
  uint32_t delay_us = 0;
  const uint32_t length = packet.header.message_length();
  VERIFY(packet.header.num_buffers() == 0, DSPQUEUE_ECORRUPT, "num_b == 0");
  TRY(check_ready(packet));
  VERIFY(length == 0 || length == sizeof delay_us, DSPQUEUE_ECORRUPT, "msg_l == 4");
  // A length of zero copies nothing and leaves the delay at zero, which selects the default below.
  copy_out(queue.request, packet.place.body, &delay_us, length);
  // A delay of 300 is polled for 300 us, 5000 is cut to 2500, and 0 becomes 1000.
  const uint32_t poll_us = delay_us != 0 ? std::min(delay_us, kLongestPollUs) : kDefaultPollUs;
  // The wakeup must be consumed first, or the next look would find it again in place of the packet
  // behind it.
  TRY(consume(queue, packet));
  TRACE_MEDIUM("Early wakeup, %u usec", poll_us);

  const Status status = next_packet(queue, packet, kReadCheck);
  // A packet that is already there is taken without polling, and leaves the wakeup statistics
  // alone.
  return status == DSPQUEUE_EWOULDBLOCK ? poll_for_packet(queue, poll_us, packet) : status;
}

// A packet too big for the caller's room is refused with OBU_EBADARG before read_packet() consumes
// it, so it stays queued and can be read again with more room.
Status check_fits(const dspqueue_packet_header& header, const Destination& to) {
  if (to.buffers != nullptr && header.num_buffers() > to.max_buffers) {
    LOG_ERROR("Too many buffer references in packet to fit in output buffer");
    return OBU_EBADARG;
  }
  // Holds even when the caller wants no buffers. The queue's `extents` have just this many
  // entries, and PacketBuffers takes a span of them by the packet's count.
  VERIFY(header.num_buffers() <= DSPQUEUE_MAX_BUFFERS, DSPQUEUE_ECORRUPT, "num_b <= DSPQUEUE_MAX_BUFFERS");
  if (to.message != nullptr && header.message_length() > to.max_message_length) {
    LOG_ERROR("Message in packet too large to fit in output buffer");
    return OBU_EBADARG;
  }
  return OBU_SUCCESS;
}

Status receive_buffers(dspqueue_record& queue, std::span<dspqueue_buffer> buffers, PacketBuffers& named) {
  TRY(named.apply(kOnReceive));
  named.keep();
  for (size_t index = 0; index < buffers.size(); ++index) {
    // Only the lower half is replaced: 0x500001000 with a mapping address of 0xD0002000 becomes
    // 0x5D0002000.
    buffers[index].ptr = (buffers[index].ptr & ~uint64_t{UINT32_MAX}) | queue.extents[index].address;
    // The resolved size is stored, so a buffer sent with size zero comes back with the size of its
    // whole mapping.
    buffers[index].size = queue.extents[index].size;
  }
  return OBU_SUCCESS;
}

Status read_packet(dspqueue_record& queue, const Destination& to) {
  std::optional<PacketBuffers> named;  // outlives the lock
  const std::lock_guard guard(queue.lock);
  TRY(check_count(queue));
  Packet packet{};
  // A reference into `packet`, so after follow_wakeup() it shows the header of the packet that
  // replaced the wakeup.
  const dspqueue_packet_header& header = packet.header;
  TRY(next_packet(queue, packet, kReadCheck));
  if (header.has(DSPQUEUE_PACKET_FLAG_WAKEUP)) TRY(follow_wakeup(queue, packet));
  TRY(check_fits(header, to));
  TRY(check_ready(packet));

  store_if_wanted(to.flags, header.flags);
  // The buffer descriptions come first in the body, and the message follows directly behind them.
  copy_out(queue.request, packet.place.body, to.buffers, header.buffer_bytes());
  copy_out(queue.request, packet.place.body + header.buffer_bytes(), to.message, header.message_length());
  store_if_wanted(to.message_length, header.message_length());
  TRY(consume(queue, packet));
  // Without room for the buffers, no reference is changed and no cache line is touched for them.
  if (to.buffers != nullptr) {
    const std::span<dspqueue_buffer> buffers(to.buffers, header.num_buffers());
    TRY(receive_buffers(queue, buffers, named.emplace(queue, buffers)));
  }
  // Stored last, so the count is written only when the whole read succeeds; the flags, buffers and
  // message may have been written before a later step fails.
  store_if_wanted(to.num_buffers, header.num_buffers());
  return OBU_SUCCESS;
}

Status reported(const char* call, const dspqueue_record* queue, Status status) {
  // An empty queue is what the blocking calls expect to meet between attempts, so it is not logged
  // as a failure.
  if (completed(call, queue, status) == DSPQUEUE_EWOULDBLOCK) return status;
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed for queue %p", call, queue);
}

}  // namespace

extern "C" int dspqueue_peek_noblock(dspqueue_t queue, uint32_t* flags, uint32_t* num_buffers,
                                     uint32_t* message_length) {
  TRACE_QUEUE(__func__, "Queue %p", queue);
  Packet packet{};
  // The lock covers only the look at the ring. The caller's values are filled from the local copy
  // after it is released, and only on success.
  std::unique_lock lock(queue->lock);
  const Status status = next_packet(*queue, packet, kPeekCheck);
  lock.unlock();
  TRY(reported(__func__, queue, status));
  store_if_wanted(flags, packet.header.flags);
  store_if_wanted(num_buffers, packet.header.num_buffers());
  store_if_wanted(message_length, packet.header.message_length());
  return OBU_SUCCESS;
}

extern "C" int dspqueue_peek(dspqueue_t queue, uint32_t* flags, uint32_t* num_buffers,
                             uint32_t* message_length, uint32_t timeout_us) {
  TRACE_QUEUE(__func__, "Queue %p", queue);
  const auto attempt = [=] { return dspqueue_peek_noblock(queue, flags, num_buffers, message_length); };
  // Waits on the reading side, which dspqueue_rpc_signal() signals when the application's count of
  // request packets has changed.
  return completed(__func__, queue, repeat_until_done(*queue, queue->reading, timeout_us, attempt));
}

extern "C" int dspqueue_read_noblock(dspqueue_t queue, uint32_t* flags, uint32_t max_buffers,
                                     uint32_t* num_buffers, dspqueue_buffer* buffers,
                                     uint32_t max_message_length, uint32_t* message_length,
                                     uint8_t* message) {
  TRACE_QUEUE(__func__, "Queue %p", queue);
  const Destination to{flags, max_buffers, num_buffers, buffers, max_message_length, message_length, message};
  return reported(__func__, queue, read_packet(*queue, to));
}

extern "C" int dspqueue_read(dspqueue_t queue, uint32_t* flags, uint32_t max_buffers, uint32_t* num_buffers,
                             dspqueue_buffer* buffers, uint32_t max_message_length, uint32_t* message_length,
                             uint8_t* message, uint32_t timeout_us) {
  TRACE_QUEUE(__func__, "Queue %p", queue);
  // Each attempt is a complete non-blocking read that takes and releases the queue lock itself.
  const auto attempt = [=] {
    return dspqueue_read_noblock(queue, flags, max_buffers, num_buffers, buffers, max_message_length,
                                 message_length, message);
  };
  return completed(__func__, queue, repeat_until_done(*queue, queue->reading, timeout_us, attempt));
}

}  // namespace kandrel
