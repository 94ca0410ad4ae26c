/*
 * Carries packets between the application and the shell through two rings in one shared buffer,
 * requests out and responses back. Writing and reading each have a mutex, copy a packet's bytes
 * first and publish the new position after that. The try_ forms then signal the peer, and the
 * blocking forms run them through a loop that sleeps on a bell between attempts. Closing takes
 * both mutexes and rings both bells, so that sleepers wake and find the queue closed.
 */
#include "host/apps/queue.h"

#include <cstring>

namespace kandrel::apps {
namespace {

// The header and each position block have a cache line of their own. The rings follow them.
constexpr uint32_t kLine = 64;
constexpr uint32_t kRingsOffset = 5 * kLine;

dspqueue_header header_for(const QueueOptions& options) {
  // The response ring starts at the next full cache line: with 72 request bytes, 72 is rounded up
  // to 128, so it starts at 320 + 128 = 448.
  return {.version = kDspqueueVersion,
          .flags = (options.signal_only_waiters ? DSPQUEUE_HEADER_FLAG_WAITERS : 0) |
                   (options.signal_driver ? DSPQUEUE_HEADER_FLAG_DSPSIGNAL : 0),
          .request = {kRingsOffset, options.request_bytes, 1 * kLine, 2 * kLine},
          .response = {kRingsOffset + (options.request_bytes + kLine - 1) / kLine * kLine,
                       options.response_bytes, 3 * kLine, 4 * kLine}};
}

// Moves the position and counts the packet in one store, so the shell never sees one without the other.
void publish(dspqueue_position& own, uint32_t position) {
  // The count goes in the upper 32 bits and the position in the lower: a fifth packet that ends at
  // 96 is stored as 5 << 32 | 96.
  const uint64_t count = own.packet_count + 1;
  reinterpret_cast<std::atomic<uint64_t>&>(own) = count << 32 | position;
}

// An empty span may have a null pointer, which memcpy must not get even for size 0.
void copy(void* target, const void* source, size_t size) {
  if (size != 0) std::memcpy(target, source, size);
}

}  // namespace

// The extra kLine in the allocation covers the rounding in header_for, which adds at most 63
// bytes.
Queue::Queue(const Shell& shell, const QueueOptions& options)
    : service_(shell.queue_service()),
      options_(options),
      memory_(shell.allocate(size_t{kRingsOffset} + options.request_bytes + kLine + options.response_bytes)) {
  // The header must be in place before add, which reads its flags and fills in its queue_count.
  const dspqueue_header& header = *new (memory_.data()) dspqueue_header(header_for(options));
  request_ = SharedRing::at(memory_.data(), header.request);
  response_ = SharedRing::at(memory_.data(), header.response);
  entry_ = service_->add(memory_);
}

Queue::~Queue() {
  try {
    close();
  } catch (const Error&) {
    // This thread could not get a channel. The queue ends with the shell.
  }
}

Result Queue::close() {
  const std::scoped_lock guard(write_mutex_, read_mutex_);
  if (closed_) return OBU_SUCCESS;
  // A shell that is exiting counts as closed. After any other failure the queue stays open and
  // usable, and close can be called again.
  if (const Result result = service_->destroy(entry_); !result.ok() && result != OBU_EEXITING) return result;
  // Set before the bells ring, so a woken waiter's next attempt sees it. The entry is released
  // last, because its index, which also picks the bells, may then go to another queue.
  closed_ = true;
  bell(DSPQUEUE_SIGNAL_REQ_SPACE).ring();
  bell(DSPQUEUE_SIGNAL_RESP_PACKET).ring();
  service_->release(entry_);
  return OBU_SUCCESS;
}

Result Queue::try_write(const PacketView& packet) {
  const Result result = put(packet);
  return result.ok() ? signal(DSPQUEUE_SIGNAL_REQ_PACKET, *request_.reader) : result;
}

Result Queue::try_read(Packet& packet) {
  // Each wakeup packet is taken off the ring, its space is signalled, and the next one is tried.
  // If only wakeups were queued, take ends the loop with DSPQUEUE_EWOULDBLOCK.
  do {
    if (const Result taken = take(packet); !taken.ok()) return taken;
    // This fails only when the shell has ended, and the packet is good all the same.
    signal(DSPQUEUE_SIGNAL_RESP_SPACE, *response_.writer);
  } while ((packet.flags & DSPQUEUE_PACKET_FLAG_WAKEUP) != 0);
  return locate_buffers(packet);
}

Result Queue::write(const PacketView& packet, Timeout timeout) {
  return repeat(DSPQUEUE_SIGNAL_REQ_SPACE, *request_.writer, timeout, [&] { return try_write(packet); });
}

Result Queue::read(Packet& packet, Timeout timeout) {
  return repeat(DSPQUEUE_SIGNAL_RESP_PACKET, *response_.reader, timeout, [&] { return try_read(packet); });
}

Result Queue::put(const PacketView& packet) {
  if (packet.buffers.size() > DSPQUEUE_MAX_BUFFERS || packet.message.size() > DSPQUEUE_MAX_MESSAGE_SIZE)
    return OBU_EBADARG;
  auto header = dspqueue_packet_header::of(packet.flags, packet.buffers.size(), packet.message.size());
  // A packet too large for the ring is refused here, since write would otherwise wait for space
  // that can never come.
  if (!request_.could_hold(header)) return OBU_EBADARG;

  const std::lock_guard guard(write_mutex_);
  if (closed_) return DSPQUEUE_ECLOSED;
  if (service_->shell_has_ended()) return OBU_EEXITING;
  const RingState state = request_.state();
  if (!state.sound()) return DSPQUEUE_ECORRUPT;
  const auto place = state.place_to_write(header);
  if (!place) return DSPQUEUE_EWOULDBLOCK;

  // Keeps the low 8 bits of the count, so packet 300 has sequence 44.
  header.sequence = static_cast<uint8_t>(request_.writer->packet_count);
  copy(request_.data + place->header, &header, sizeof header);
  if (place->wraps) copy(request_.data, &header, sizeof header);
  copy(request_.data + place->body, packet.buffers.data(), header.buffer_bytes());
  copy(request_.data + place->body + header.buffer_bytes(), packet.message.data(), packet.message.size());
  publish(*request_.writer, place->next);
  ++service_->state().req_packet_count[entry_.index()];
  return OBU_SUCCESS;
}

Result Queue::take(Packet& packet) {
  const std::lock_guard guard(read_mutex_);
  if (closed_) return DSPQUEUE_ECLOSED;
  if (service_->shell_is_gone()) return OBU_EEXITING;
  const bool ended = service_->shell_has_ended();  // asked first, so that its last packets are still read
  const RingState state = response_.state();
  if (!state.sound()) return DSPQUEUE_ECORRUPT;
  if (state.queued() == 0) return ended ? OBU_EEXITING : DSPQUEUE_EWOULDBLOCK;

  // Works on a copy, so the checks and the sizes used below agree even if the shared bytes change
  // meanwhile.
  dspqueue_packet_header header{};
  copy(&header, response_.data + state.read, sizeof header);
  const auto place = state.place_to_read(header);
  if (!place || !header.holds_its_buffers() || !header.has(DSPQUEUE_PACKET_FLAG_USER_READY))
    return DSPQUEUE_ECORRUPT;

  packet.flags = header.flags;
  packet.buffers.resize(header.num_buffers());
  copy(packet.buffers.data(), response_.data + place->body, header.buffer_bytes());
  const uint8_t* message = response_.data + place->body + header.buffer_bytes();
  packet.message.assign(message, message + header.message_length());
  // From here on the shell may reuse the space, so everything needed has been copied out before.
  publish(*response_.reader, place->next);
  ++service_->state().resp_space_count[entry_.index()];
  return OBU_SUCCESS;
}

Result Queue::locate_buffers(Packet& packet) const {
  for (dspqueue_buffer& buffer : packet.buffers) {
    const SharedBuffer whole = service_->buffer_of(buffer.fd);
    if (whole.size() == 0) return OBU_ENOMAPPING;
    // Only a reference to the whole mapping leaves its size to the reader.
    if (buffer.size == 0 && buffer.offset != 0) return DSPQUEUE_ECORRUPT;
    if (buffer.size == 0) buffer.size = whole.size();
    // Added in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 and pass.
    if (uint64_t{buffer.offset} + buffer.size > whole.pages().size) return DSPQUEUE_ECORRUPT;
    buffer.ptr = reinterpret_cast<uintptr_t>(whole.data() + buffer.offset);
  }
  return OBU_SUCCESS;
}

Result Queue::signal(QueueSignal number, const dspqueue_position& peer) const {
  // Looked at only after the new position is published; an earlier look could miss a peer that
  // begins to wait in between.
  if (options_.signal_only_waiters && peer.waiting == 0) return OBU_SUCCESS;
  if (!options_.signal_driver) return service_->signal_by_call();
  service_->signals().send_to_shell(QUEUE_SIGNAL(entry_.index(), number));
  return OBU_SUCCESS;
}

link::QuietBell& Queue::bell(QueueSignal number) const {
  return service_->signals().to_application()[QUEUE_SIGNAL(entry_.index(), number)];
}

template <typename Attempt>
Result Queue::repeat(QueueSignal number, dspqueue_position& own, Timeout timeout, Attempt attempt) {
  using namespace std::chrono;
  if (const Result first = attempt(); first != DSPQUEUE_EWOULDBLOCK) return first;

  const auto lower = [](dspqueue_position* block) { --block->waiting; };
  ++own.waiting;
  // Serves as a scope guard: its deleter frees nothing, but lowers the waiting count on every way
  // out.
  const std::unique_ptr<dspqueue_position, decltype(lower)> raised(&own);
  const auto start = steady_clock::now();
  for (;;) {
    // Armed before the attempt, so that a ring between a failed attempt and the wait is not
    // missed.
    const uint32_t armed = bell(number).arm();
    if (const Result result = attempt(); result != DSPQUEUE_EWOULDBLOCK) return result;
    if (!timeout) {
      bell(number).wait(armed);
      continue;
    }
    // Measured from the start each round, so wakeups that bring nothing do not extend the timeout.
    const microseconds left = *timeout - duration_cast<microseconds>(steady_clock::now() - start);
    if (left <= 0us) return DSPQUEUE_ETIMEDOUT;
    // 1,500,000 microseconds left become 1 second and 500,000,000 nanoseconds.
    const timespec limit{duration_cast<seconds>(left).count(), nanoseconds(left % 1s).count()};
    bell(number).wait(armed, &limit);
  }
}

}  // namespace kandrel::apps
