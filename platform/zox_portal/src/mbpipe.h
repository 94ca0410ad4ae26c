// A pipe carries messages of any length over an RTOS message queue, cut into packets of 60 bytes.
//
// Any thread may write or close; writers take turns. One thread reads.
#pragma once

#include <vuro/mq.h>

#include <array>
#include <atomic>
#include <initializer_list>

#include "platform/base/bounds.h"
#include "platform/base/mutex.h"
#include "platform/base/status.h"
#include "platform/kandrel_heap/heap.h"

namespace kandrel {

struct mbpipe_packet {
  static constexpr size_t kPayloadSize = 59;

  // The message's bytes from this packet's first to its end, at most 255. Above 59, more packets follow.
  uint8_t left;
  std::array<uint8_t, kPayloadSize> payload;
};
static_assert(sizeof(mbpipe_packet) == 60);

// What the two sides of a pipe are to each other. Other numbers mean nothing special.
enum class PipeType : uint8_t { kPortal = 2, kAnyClient = 3, kSecureDomain = 4 };

struct PipeOptions {
  const char* name;  // of the queue
  uint32_t peer_process = 0;
  PipeType type = PipeType::kPortal;
  bool create = false;  // otherwise the peer has made the queue
  uint32_t depth = 60;
  uint32_t scope = VURO_MQ_SCOPE_REMOTE;
};

struct PipeStatistics {
  uint64_t bytes_read;
  uint64_t bytes_written;
  uint64_t write_time_us;
};

struct mbpipe {
  ~mbpipe();  // closes

  std::atomic<vuro_mq_t> queue = 0;  // 0 once it is closed, which is for good
  char name[VURO_MQ_NAME_SIZE] = {};
  Mutex write_lock;

  mbpipe_packet msg{};  // the one that is being read
  size_t partial = 0;   // how much of its payload has not been delivered

  std::atomic<uint64_t> bytes_read = 0;
  std::atomic<uint64_t> bytes_written = 0;
  std::atomic<uint64_t> write_time_us = 0;
  std::atomic<uint64_t> send_failures = 0;  // packets that the queue refused
};

// The failures below are OBU_EQUEUEOPEN on a closed pipe, and otherwise mostly the RTOS's own codes.

[[nodiscard]] Status mbpipe_connect(const PipeOptions& options, StackPoolPtr<mbpipe>& pipe);

// Sends the pieces as one message; an empty one is not sent. Packets before a failure stay sent.
[[nodiscard]] Status mbpipe_writev(mbpipe& pipe, std::initializer_list<Bytes> pieces);

struct PipeRead {
  size_t length = 0;
  size_t pending = 0;  // 0 at the end of a message; otherwise at least this much of it is still to come
};

// Waits for bytes, and reads until the buffer is full or their message ends.
[[nodiscard]] Status mbpipe_read(mbpipe& pipe, MutableBytes buffer, PipeRead& result);

// Ends a read that waits. Only the queue's creator can destroy it.
void mbpipe_close(mbpipe& pipe, bool destroy = false);

PipeStatistics mbpipe_stats(const mbpipe& pipe);

}  // namespace kandrel
