#include "platform/listener/listener.h"

#include <algorithm>
#include <optional>

#include "platform/exports/diagnostics.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_process/process.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/listener/src/listener_log.h"
#include "platform/listener/src/skeleton.h"
#include "platform/listener/streams.h"
#include "platform/mod_table/mod_table.h"
#include "platform/remotectl/remotectl.h"

namespace kandrel {

constinit listener_log_rings listener_log;

namespace {

enum class State : uint32_t { kNotStarted, kReady, kClosed };
enum class Packet : uint32_t { kAnswered = 2, kPosted = 3 };

// What a call of next2 brings.
struct Answer {
  uint32_t ctx = 0;
  Status result = 0;
  Bytes stream;
};

struct ListenerState {
  std::atomic<State> state = State::kNotStarted;

  // Guards the counter and the log's requests. It is not `mutex`, under which a caller's bad pointer faults:
  // the exception handler still waits for threads that post.
  Mutex posting_mutex;
  uint32_t requests_posted = 0;

  Mutex mutex;
  std::optional<uint32_t> handed_out;  // the sequence number of the request that was fetched last
  uint32_t awaited_ctx = 0;            // its ctx, until it is answered

  // For process dumps.
  uint32_t completed_thread = 0;
  struct {
    Answer answer;
    MutableBytes window;
    uint32_t thread = 0;
    uint32_t count = 0;
  } idle;  // the latest next2 that had nothing to complete
};

constinit ListenerState glsts;

void send_packet(Packet type, const listener_request& request) {
  uint32_t enabled = 0;
  check_log_packet_attr_status(&enabled);
  if (enabled == 0) return;
  send_debug_log(static_cast<uint32_t>(type), &request, sizeof request);
}

void stamp(listener_request& request) {
  const std::lock_guard guard(glsts.posting_mutex);
  request.ctx = request.caller_thread;
  request.sequence = glsts.requests_posted++;
  listener_log.requests[listener_log.request_index].note(request);
  listener_log_rings::advance(listener_log.request_index);
}

// A caller whose wait was cut short is about to take its buffers away.
void disown_buffers(listener_request& request) {
  const std::lock_guard guard(glsts.mutex);
  request.completed = 1;
}

Status post_and_wait(listener_request& request) {
  stamp(request);
  send_packet(Packet::kPosted, request);
  const Status handed = kandrel_listener_update_request(&request);
  if (handed == OBU_SUCCESS) disown_buffers(request);
  TRACE_MEDIUM("done remote_handle_invoke %p %d %x %d %d", &request, request.handle, request.sc, handed,
               request.result.load());
  return handed != OBU_SUCCESS ? handed : request.result.load();
}

// What became of an answer.
struct Outcome {
  enum class Kind { kUnwanted, kStale, kStored };

  Kind kind;
  Unpacked unpacked = Unpacked::kWhole;
};

// A thread uses one ctx for all its requests, so a late answer can match one that nobody has fetched yet.
bool is_answered_by(const listener_request& request, const Answer& answer) {
  return glsts.handed_out == request.sequence && glsts.awaited_ctx == answer.ctx;
}

Outcome store_answer(listener_request* request, const Answer& answer, MutableBytes window) {
  const std::lock_guard guard(glsts.mutex);
  listener_log_entry& entry = listener_log.responses[listener_log.response_index];
  entry = {.thread = vuro_thread_get_id(), .previous_ctx = answer.ctx, .previous_result = answer.result};

  Outcome outcome{Outcome::Kind::kUnwanted};
  if (request == nullptr || request->completed != 0) {
    glsts.idle = {answer, window, entry.thread, glsts.idle.count + 1};
  } else if (!is_answered_by(*request, answer)) {
    return {Outcome::Kind::kStale};
  } else {
    outcome.kind = Outcome::Kind::kStored;
    if (answer.result == OBU_SUCCESS)
      outcome.unpacked = unpack_answer(answer.stream, request->sc, request->args);
    request->result = outcome.unpacked == Unpacked::kWhole ? answer.result : OBU_EUNPACK;
    entry.note(*request);
    glsts.awaited_ctx = 0;
    glsts.completed_thread = request->caller_thread;
  }
  listener_log_rings::advance(listener_log.response_index);
  return outcome;
}

void notify_caller(listener_request& request, Unpacked unpacked) {
  if (unpacked == Unpacked::kWrongLength)
    FAIL_LOGGED(OBU_ESIZE, "Error %x: LISTENER unpack out bufs failed\n");
  if (unpacked != Unpacked::kWhole) LOG_ERROR("next2 unpack error");
  send_packet(Packet::kAnswered, request);
  TRACE_MEDIUM("next2 notifying %p %d %x %d", &request, request.handle, request.sc, request.result.load());
  if (request.completed.exchange(1) == 0) vuro_futex_wake(&request.completed, 1);
}

Status complete_previous(const Answer& answer, MutableBytes window) {
  RequestRef request;
  if (answer.ctx != 0) TRY(get_listener_caller_thread(request));
  REQUIRE(!request || request->caller_thread != 0, OBU_ENORECORD);
  const Outcome outcome = store_answer(request.get(), answer, window);
  if (outcome.kind == Outcome::Kind::kStored) notify_caller(*request, outcome.unpacked);
  return outcome.kind == Outcome::Kind::kStale ? OBU_ENORECORD : OBU_SUCCESS;
}

// The length of the whole stream; empty when the caller has left. Call with the mutex held.
std::optional<uint32_t> pack_locked(const listener_request& request, uint32_t offset, MutableBytes window) {
  if (request.completed != 0) return std::nullopt;
  const uint64_t length = pack_request(request.sc, request.args, offset, window);
  return static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
}

// A caller that has left early leaves a wake-up behind, which must not hand the next request out twice.
std::optional<uint32_t> hand_out(const listener_request& request, MutableBytes window) {
  const std::lock_guard guard(glsts.mutex);
  if (glsts.handed_out == request.sequence) return std::nullopt;
  const auto length = pack_locked(request, 0, window);
  if (!length) return std::nullopt;
  glsts.handed_out = request.sequence;
  glsts.awaited_ctx = request.ctx;
  return length;
}

Status pack_again(uint32_t offset, MutableBytes window, uint32_t& length) {
  RequestRef request;
  TRY(get_listener_caller_thread(request));
  REQUIRE(request, OBU_ENOTHREAD);
  REQUIRE(request->caller_thread != 0, OBU_ENORECORD);
  std::unique_lock lock(glsts.mutex);
  const auto packed = pack_locked(*request, offset, window);
  lock.unlock();
  REQUIRE(packed, OBU_ENOTHREAD);
  length = *packed;
  return OBU_SUCCESS;
}

Status start() {
  TRY(pl_lib_init(_pl_mod_table));
  TRY(pl_lib_init(_pl_remotectl));
  TRY(mod_table_register_const_handle(kListenerHandle, "olmi_listener", olmi_listener_skel_invoke));
  TRY(mod_table_register_const_handle1(kListener1Handle, kListener1Handle, "olmi_listener1",
                                       olmi_listener1_skel_handle_invoke));
  glsts.state = State::kReady;
  return OBU_SUCCESS;
}

void listener_torvane_deinit() {
  LOG_HIGH("%s called\n", __func__);
  glsts.state = State::kClosed;
  glsts.idle.count = 0;
  pl_lib_deinit(_pl_remotectl);
  pl_lib_deinit(_pl_mod_table);
}

Status listener_torvane_init() {
  LOG_HIGH("%s called\n", __func__);
  const Status status = LOG_IF_FAILED(start(), "Error 0x%x: %s failed\n", __func__);
  if (status != OBU_SUCCESS) listener_torvane_deinit();
  return status;
}

}  // namespace

DEFINE_PLATFORM_LIB(listener, listener_torvane_init, listener_torvane_deinit)

extern "C" int remote_handle_invoke(uint32_t h, uint32_t sc, remote_arg* pra) {
  const RequestRef request(make_rpc<listener_request>().release());
  REQUIRE(request, OBU_ENOMEM);
  const vuro_thread_t self = vuro_thread_get_id();
  TRACE_MEDIUM("start remote_handle_invoke %d %p 0x%x %x", self, request.get(), h, sc);
  request->caller_thread = self;
  request->caller_priority = vuro_thread_get_priority(self);
  request->handle = h;
  request->sc = sc;
  request->args = pra;

  const State state = glsts.state;
  if (state == State::kReady) return post_and_wait(*request);
  LOG_HIGH("Error 0x%x: %s: listener not initialized (%u) yet (handle 0x%x, sc 0x%x)\n", OBU_ESTART, __func__,
           static_cast<uint32_t>(state), h, sc);
  return OBU_ESTART;
}

Status olmi_listener_next2(uint32_t prevCtx, Status prevResult, const uint8_t* prevbufs, uint32_t prevbufsLen,
                           uint32_t* ctx, uint32_t* handle, uint32_t* sc, uint8_t* bufs, uint32_t bufsLen,
                           uint32_t* bufsLenReq) {
  const MutableBytes window(bufs, bufsLen);
  TRY(complete_previous({prevCtx, prevResult, {prevbufs, prevbufsLen}}, window));
  for (;;) {
    RequestRef request;
    TRY(kandrel_listener_read_request(request));
    const auto length = request ? hand_out(*request, window) : std::nullopt;
    if (!length) continue;
    TRACE_MEDIUM("next2 received %p %d %x", request.get(), request->handle, request->sc);
    *ctx = request->ctx;
    *handle = request->handle;
    *sc = request->sc;
    *bufsLenReq = *length;
    return OBU_SUCCESS;
  }
}

Status olmi_listener_get_in_bufs2(uint32_t /*ctx*/, uint32_t offset, uint8_t* bufs, uint32_t bufsLen,
                                  uint32_t* bufsLenReq) {
  return LOG_IF_FAILED(pack_again(offset, {bufs, bufsLen}, *bufsLenReq), "Error 0x%x: %s failed\n", __func__);
}

}  // namespace kandrel
