// What the two sides of a packet queue agree on: the interface that sets one up, its memory, and the
// arithmetic of its two rings. The application writes the request ring, and the shell the response ring.
#pragma once

#include <kandrel/dspqueue.h>

#include <atomic>
#include <cstddef>
#include <optional>

namespace kandrel {

inline constexpr char dspqueue_rpc_skel_handle_invoke_uri[] =
    "file:///libdspqueue_rpc_skel.so?dspqueue_rpc_skel_handle_invoke&_modver=1.0";

enum DspqueueMethod : uint32_t {
  kDspqueueInitProcessState = 2,
  kDspqueueCreateQueue = 3,
  kDspqueueDestroyQueue = 4,
  kDspqueueIsImported = 5,
  kDspqueueWaitSignal = 6,
  kDspqueueCancelWaitSignal = 7,
  kDspqueueSignal = 8,
};

// What wait_signal reports.
inline constexpr uint32_t kDspqueueNews = 1;
inline constexpr uint32_t kDspqueueWaitCancelled = UINT32_MAX;

inline constexpr uint32_t DSPQUEUE_MAX_PROCESS_QUEUES = 64;
inline constexpr uint32_t kDspqueueVersion = 2;

inline constexpr uint32_t DSPQUEUE_HEADER_FLAG_WAITERS = 1;    // only a peer that waits is signalled
inline constexpr uint32_t DSPQUEUE_HEADER_FLAG_DSPSIGNAL = 2;  // through the signal driver

enum QueueSignal : uint32_t {
  DSPQUEUE_SIGNAL_REQ_PACKET,
  DSPQUEUE_SIGNAL_REQ_SPACE,
  DSPQUEUE_SIGNAL_RESP_PACKET,
  DSPQUEUE_SIGNAL_RESP_SPACE,
  DSPQUEUE_NUM_SIGNALS,
};

// The id under which the signal driver carries it.
constexpr uint32_t QUEUE_SIGNAL(uint32_t index, uint32_t signal) {
  return index * DSPQUEUE_NUM_SIGNALS + signal;
}

// Offsets count from the queue's header.
struct dspqueue_direction {
  uint32_t data_offset;
  uint32_t size;
  uint32_t reader_offset;
  uint32_t writer_offset;
};

struct dspqueue_header {
  uint32_t version;
  uint32_t unused;
  uint32_t flags;
  dspqueue_direction request;
  dspqueue_direction response;
  uint32_t queue_count;  // tells this memory from that of an earlier queue
};
static_assert(offsetof(dspqueue_header, response) == 0x1c && sizeof(dspqueue_header) == 0x30);

// Written by one side only. A side publishes its position before it reads the peer's `waiting`, and raises
// its own before it reads the peer's position. Those accesses must stay sequentially consistent: anything
// weaker lets the load pass the store, and both sides sleep.
struct dspqueue_position {
  std::atomic<uint32_t> position;
  std::atomic<uint32_t> packet_count;
  std::atomic<uint32_t> waiting;
};
static_assert(sizeof(dspqueue_position) == 12);

// One for each process. Without the signal driver, the counters say which queues have news.
struct dspqueue_process_state {
  std::atomic<uint32_t> req_packet_count[DSPQUEUE_MAX_PROCESS_QUEUES];
  std::atomic<uint32_t> req_space_count[DSPQUEUE_MAX_PROCESS_QUEUES];
  std::atomic<uint32_t> resp_packet_count[DSPQUEUE_MAX_PROCESS_QUEUES];
  std::atomic<uint32_t> resp_space_count[DSPQUEUE_MAX_PROCESS_QUEUES];
};
static_assert(sizeof(dspqueue_process_state) == 1024);
static_assert(offsetof(dspqueue_buffer, ptr) == 16 && sizeof(dspqueue_buffer) == 24);

// Positions and ring sizes are multiples of a slot, which is also the size of a packet's header.
inline constexpr uint32_t kRingSlot = 8;

// Followed by the buffer references, and then the message.
struct dspqueue_packet_header {
  // For at most DSPQUEUE_MAX_BUFFERS and DSPQUEUE_MAX_MESSAGE_SIZE.
  static constexpr dspqueue_packet_header of(uint32_t wanted_flags, uint32_t buffers,
                                             uint32_t message_bytes) {
    uint32_t bits = wanted_flags & ~(DSPQUEUE_PACKET_FLAG_MESSAGE | DSPQUEUE_PACKET_FLAG_BUFFERS);
    if (buffers != 0) bits |= DSPQUEUE_PACKET_FLAG_BUFFERS;
    if (message_bytes != 0) bits |= DSPQUEUE_PACKET_FLAG_MESSAGE;
    return {static_cast<uint32_t>(kRingSlot + buffers * sizeof(dspqueue_buffer) + message_bytes),
            static_cast<uint16_t>(bits | DSPQUEUE_PACKET_FLAG_USER_READY), static_cast<uint8_t>(buffers), 0};
  }

  constexpr bool has(uint32_t flag) const { return (flags & flag) != 0; }
  constexpr uint32_t num_buffers() const { return has(DSPQUEUE_PACKET_FLAG_BUFFERS) ? buffer_count : 0; }
  constexpr uint32_t buffer_bytes() const { return num_buffers() * sizeof(dspqueue_buffer); }
  constexpr bool holds_its_buffers() const { return length >= kRingSlot + buffer_bytes(); }
  constexpr uint64_t footprint() const { return (uint64_t{length} + kRingSlot - 1) / kRingSlot * kRingSlot; }

  constexpr uint32_t message_length() const {
    return has(DSPQUEUE_PACKET_FLAG_MESSAGE) ? length - kRingSlot - buffer_bytes() : 0;
  }

  uint32_t length;  // of all three parts
  uint16_t flags;
  uint8_t buffer_count;
  uint8_t sequence;
};
static_assert(sizeof(dspqueue_packet_header) == kRingSlot);

// A packet never straddles the ring's end. One that would leaves only its header there, and starts again at
// 0.
struct PacketPlace {
  uint32_t header;
  uint32_t body;
  uint32_t next;  // the position after it
  bool wraps;
};

// A private copy of a ring's positions. Everything else holds only if it is sound.
struct RingState {
  constexpr bool sound() const {
    return read < size && write < size && read % kRingSlot == 0 && write % kRingSlot == 0;
  }

  constexpr uint32_t queued() const { return write >= read ? write - read : size - (read - write); }

  // One slot stays free, so that a full ring does not look empty.
  constexpr uint32_t room() const { return size - kRingSlot - queued(); }

  // Empty when the packet does not fit now.
  constexpr std::optional<PacketPlace> place_to_write(const dspqueue_packet_header& packet) const {
    return place(write, room(), packet.footprint());
  }

  // Empty when the packet claims more than is queued.
  constexpr std::optional<PacketPlace> place_to_read(const dspqueue_packet_header& packet) const {
    return place(read, queued(), packet.footprint());
  }

  constexpr std::optional<PacketPlace> place(uint32_t at, uint32_t available, uint64_t footprint) const {
    const uint32_t tail = size - at;
    const bool wraps = footprint > tail;
    if (footprint + (wraps ? tail : 0) > available) return std::nullopt;
    const uint32_t start = wraps ? 0 : at;
    const auto end = static_cast<uint32_t>(start + footprint);
    return PacketPlace{at, start + kRingSlot, end == size ? 0 : end, wraps};
  }

  uint32_t size = 0;
  uint32_t read = 0;
  uint32_t write = 0;
};

// One direction of a queue, as addresses.
struct SharedRing {
  static SharedRing at(uint8_t* memory, const dspqueue_direction& direction) {
    return {memory + direction.data_offset, direction.size,
            reinterpret_cast<dspqueue_position*>(memory + direction.reader_offset),
            reinterpret_cast<dspqueue_position*>(memory + direction.writer_offset)};
  }

  RingState state() const { return {size, reader->position, writer->position}; }
  bool could_hold(const dspqueue_packet_header& packet) const {
    return packet.footprint() <= size - kRingSlot;
  }

  uint8_t* data = nullptr;
  uint32_t size = 0;
  dspqueue_position* reader = nullptr;
  dspqueue_position* writer = nullptr;
};

}  // namespace kandrel
