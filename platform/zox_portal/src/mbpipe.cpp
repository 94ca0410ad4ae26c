#include "platform/zox_portal/src/mbpipe.h"

#include <algorithm>

#include "platform/base/time.h"
#include "platform/std/strings.h"
#include "platform/zox_portal/src/portal_log.h"

namespace kandrel {
namespace {

constexpr char kConnect[] = "mbpipe_connect";
constexpr size_t kPayloadSize = mbpipe_packet::kPayloadSize;

Status open_queue(const PipeOptions& options, vuro_mq_t& queue) {
  if (const int error = vuro_mq_open(&queue, options.name, VURO_MQ_OPEN_FLAGS(options.scope));
      error != VURO_OK) {
    LOG_PORTAL_FAILURE("Error 0x%x: %s: vuro_mq_open from DSP PID 0x%x failed for %s\n", error, kConnect,
                       options.peer_process, options.name);
    return error;
  }
  LOG_RING_AND_APPS("%s (tidV 0x%x): opened %s with ID 0x%x\n", kConnect, vuro_thread_get_id(), options.name,
                    queue);
  return OBU_SUCCESS;
}

Status create_queue(const PipeOptions& options, vuro_mq_t& queue) {
  LOG_HIGH("%s (tidV 0x%x): start %s\n", kConnect, vuro_thread_get_id(), options.name);
  vuro_mq_attr_t attr;
  vuro_mq_attr_init(&attr);
  attr.depth = options.depth;
  if (options.type != PipeType::kAnyClient && options.type != PipeType::kSecureDomain)
    attr.client_process = options.peer_process;
  attr.send_size = attr.recv_size = sizeof(mbpipe_packet);
  attr.scope = options.scope;
  REQUIRE(vuro_mq_create(&queue, options.name, &attr) == VURO_OK, OBU_EQUEUECREATE);
  LOG_HIGH("%s: created MQ %s with ID 0x%x for DSP PID 0x%x (MQ depth %u, max msg size %u <-> %u)", kConnect,
           options.name, queue, options.peer_process, attr.depth, attr.send_size, attr.recv_size);
  return OBU_SUCCESS;
}

// A success without a handle leaves nothing that the pipe could use.
Status connect_queue(const PipeOptions& options, vuro_mq_t& queue) {
  TRY(options.create ? create_queue(options, queue) : open_queue(options, queue));
  REQUIRE(queue != 0, OBU_EQUEUECREATE);
  return OBU_SUCCESS;
}

// A pipe is handed out with its queue open, so there is never anything to wait for.
Status mbpipe_accept(const mbpipe& pipe) { return pipe.queue != 0 ? OBU_SUCCESS : fail(OBU_EQUEUEOPEN); }

// `left` counts the message's bytes from this packet on.
Status mbpipe_send_packet(mbpipe& pipe, mbpipe_packet& packet, size_t left) {
  pipe.bytes_written += std::min(left, kPayloadSize);
  packet.left = static_cast<uint8_t>(std::min<size_t>(left, UINT8_MAX));
  TRY(mbpipe_accept(pipe));
  const int sent = vuro_mq_send(pipe.queue, &packet, sizeof packet);
  if (sent != VURO_OK) ++pipe.send_failures;
  return sent;
}

Status send_in_packets(mbpipe& pipe, std::initializer_list<Bytes> pieces) {
  size_t left = 0;
  for (const Bytes piece : pieces) left += piece.size();
  mbpipe_packet packet{};
  size_t filled = 0;
  for (Bytes piece : pieces) {
    while (!piece.empty()) {
      const size_t count = std::min(piece.size(), kPayloadSize - filled);
      std::copy_n(piece.begin(), count, packet.payload.begin() + filled);
      piece = piece.subspan(count);
      filled += count;
      if (filled < std::min(left, kPayloadSize)) continue;
      TRY(mbpipe_send_packet(pipe, packet, left));
      left -= std::exchange(filled, 0);
    }
  }
  return OBU_SUCCESS;
}

Status receive_packet(mbpipe& pipe) {
  size_t length = 0;
  TRY(vuro_mq_recv(pipe.queue, &pipe.msg, sizeof pipe.msg, &length));
  REQUIRE(length == sizeof pipe.msg, OBU_ESIZE);
  pipe.partial = std::min<size_t>(pipe.msg.left, kPayloadSize);
  return OBU_SUCCESS;
}

// Appends what it can of the packet to what `read` has put into the buffer.
void mbpipe_consume(mbpipe& pipe, MutableBytes buffer, PipeRead& read) {
  const size_t count = std::min(pipe.partial, buffer.size() - read.length);
  uint8_t* const payload = pipe.msg.payload.data();
  std::copy_n(payload, count, buffer.data() + read.length);
  pipe.partial -= count;
  std::memmove(payload, payload + count, pipe.partial);
  pipe.msg.left -= count;
  pipe.bytes_read += count;
  read = {read.length + count, pipe.msg.left};
}

}  // namespace

mbpipe::~mbpipe() { mbpipe_close(*this); }

Status mbpipe_connect(const PipeOptions& options, StackPoolPtr<mbpipe>& pipe) {
  auto fresh = make_stack_pool<mbpipe>();
  REQUIRE(fresh, OBU_ENOMEM);
  vuro_mq_t queue = 0;
  if (const Status status = connect_queue(options, queue); status != OBU_SUCCESS) {
    LOG_PORTAL_FAILURE("Error 0x%x: %s failed for MQ %s\n", status, __func__, options.name);
    return status;
  }
  fresh->queue = queue;
  std_strlcpy(fresh->name, options.name, sizeof fresh->name);
  pipe = std::move(fresh);
  return OBU_SUCCESS;
}

Status mbpipe_writev(mbpipe& pipe, std::initializer_list<Bytes> pieces) {
  const std::lock_guard guard(pipe.write_lock);
  const uint64_t start = now_us();
  const Status status = send_in_packets(pipe, pieces);
  pipe.write_time_us += now_us() - start;
  return status;
}

Status mbpipe_read(mbpipe& pipe, MutableBytes buffer, PipeRead& result) {
  PipeRead read;
  if (pipe.partial != 0) mbpipe_consume(pipe, buffer, read);
  TRY(mbpipe_accept(pipe));
  while (read.length < buffer.size() && (read.length == 0 || read.pending > 0)) {
    TRY(receive_packet(pipe));
    mbpipe_consume(pipe, buffer, read);
  }
  result = read;
  return OBU_SUCCESS;
}

void mbpipe_close(mbpipe& pipe, bool destroy) {
  std::unique_lock lock(pipe.write_lock);
  const vuro_mq_t queue = pipe.queue.exchange(0);
  if (queue == 0) return;
  (destroy ? vuro_mq_destroy : vuro_mq_close)(queue);
  lock.unlock();  // a log line is a driver call, which may be forwarded over this pipe
  if (destroy) {
    LOG_HIGH("%s: destroyed %s with ID 0x%x", __func__, pipe.name, queue);
  } else {
    LOG_RING_AND_APPS("%s (tidV 0x%x): closed %s with ID 0x%x\n", __func__, vuro_thread_get_id(), pipe.name,
                      queue);
  }
}

PipeStatistics mbpipe_stats(const mbpipe& pipe) {
  return {pipe.bytes_read, pipe.bytes_written, pipe.write_time_us};
}

}  // namespace kandrel
