// The road of one call, from its message to its answer.
#include <optional>

#include "platform/base/time.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_invoke/iregion_log.h"
#include "platform/kandrel_invoke/src/call.h"
#include "platform/kandrel_jov/trace.h"
#include "platform/kandrel_process/process_group.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_timeline/timeline.h"
#include "platform/mod_table/mod_table.h"

namespace kandrel {
namespace {

constexpr char kDispatch[] = "kandrel_invoke_dispatch";

constexpr uint32_t kProcessKillSc = REMOTE_SC(1, 1, 0, 0, 0);
constexpr uint32_t kTimelineThreadBits = (1U << 26) - 1;
constexpr uint64_t kCpuTakesEarlyAnswers = 1;
constexpr uint32_t kLongestEarlyAnswerLatency = 200;

enum class Event : uint32_t {
  kBegin = 13,
  kArgumentsBuilt = 14,
  kBeforeModule = 15,
  kAfterModule = 16,
  kBeforeEarlyAnswer = 17,
  kAfterEarlyAnswer = 20,
  kOutputsRecorded = 27,
  kCacheDone = 28,
  kPagesReleased = 29,
  kEnd = 35,
  kBeforePollAnswer = 46,
  kAfterPollAnswer = 47,
};

// Adds the time until the end of the scope to a slot. Reads no clock for a call that is not timed.
class [[nodiscard]] StepTimer {
 public:
  StepTimer(const RpcPtr<invoke_perf>& perf, invoke_perf::Slot slot)
      : total_(perf ? &perf->slots[slot] : nullptr), start_(perf ? now_us() : 0) {}
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;
  ~StepTimer() {
    if (total_ != nullptr) *total_ += now_us() - start_;
  }

  // For a step that failed, which adds nothing.
  void discard() { total_ = nullptr; }

 private:
  uint64_t* total_;
  uint64_t start_;
};

Status register_buffers(Call& call) {
  TRY(kandrel_mem_virt_create(call));
  return kandrel_dsp_get_pages_user(call);
}

class Invocation {
 public:
  Invocation(invoke_thread_ctx& ctx, const smq_invoke_msg& message) : call_(ctx, message) {}

  void run(const hdr_buf& header, const local_buffer& lbuf) {
    ctx_.last_call.sc = msg_.sc;
    ctx_.last_call.result = ctx_.last_call.error = OBU_SUCCESS;
    reach(Event::kBegin, "kandrel_msg: invoke_dispatch: begin");
    if (const Status error = serve(header, lbuf); error != OBU_SUCCESS) refuse(error);
    call_.pages_mem.reset();
    perf_.reset();
    reach(Event::kEnd, "kandrel_msg: invoke_dispatch: done");
  }

 private:
  // Answers the call, unless it fails before the module has run.
  Status serve(const hdr_buf& header, const local_buffer& lbuf) {
    REQUIRE(ctx_.process != nullptr, OBU_EBADARG);
    TRY(start_timing());
    if (is_process_kill()) {
      answer(kill_process());
      return OBU_SUCCESS;
    }
    TRY(build_arguments(header, lbuf));

    const bool with_crcs = is_opened_module() && process_mode_has(ProcessMode::kBufferCrcs);
    if (with_crcs) kandrel_invoke_update_crc(call_, 0, call_.counts.inputs);
    reach(Event::kArgumentsBuilt, "kandrel_msg: mapping_pages: done");
    const Status result = call_module();
    if (may_answer_early()) answer_early(result);
    if (with_crcs) kandrel_invoke_update_crc(call_, call_.counts.inputs, call_.counts.outputs);
    finish_buffers();
    answer(result);
    return OBU_SUCCESS;
  }

  Status start_timing() {
    if (!is_opened_module() || !process_mode_has(ProcessMode::kCallTiming)) return OBU_SUCCESS;
    perf_ = make_rpc<invoke_perf>();
    REQUIRE(perf_ != nullptr, OBU_ERPCHEAP);
    perf_->slots[invoke_perf::kStartTime] = now_us();
    return OBU_SUCCESS;
  }

  Status kill_process() {
    LOG_HIGH("%s: msg is process kill (handle 0x%x, sc 0x%x) for HLOS pidA %d\n", kDispatch, msg_.handle,
             msg_.sc, msg_.pid);
    return ctx_.last_call.result = olmi_process_group_destroy(static_cast<int32_t>(msg_.pid));
  }

  Status build_arguments(const hdr_buf& header, const local_buffer& lbuf) {
    if (msg_.page.addr == 0) {
      REQUIRE(call_.counts.total() == 0, OBU_EBADARG);
      return OBU_SUCCESS;
    }
    TRY(timed(invoke_perf::kMapHeader,
              [&](Call& call) { return kandrel_dsp_map_header(call, header, lbuf); }));
    TRY(timed(invoke_perf::kMapPages, register_buffers));
    TRY(timed(invoke_perf::kGetArgs, get_remote_args));
    return is_listener() ? kandrel_invalidate_input_buffers(call_) : OBU_SUCCESS;
  }

  Status call_module() {
    if (perf_) ++perf_->slots[invoke_perf::kInvokeCount];
    record(Event::kBeforeModule);
    const Status result = timed(invoke_perf::kModInvoke,
                                [&](Call& call) { return mod_table_invoke(msg_.handle, msg_.sc, call.pra); });
    reach(Event::kAfterModule, "kandrel_msg: method_invoke: done");
    return ctx_.last_call.result = result;
  }

  bool may_answer_early() {
    if (!ctx_.early_capable) {
      uint64_t capabilities = 0;
      kandrel_dsp_get_cpu_capabilities(&capabilities);
      ctx_.early_capable = (capabilities & kCpuTakesEarlyAnswers) != 0;
    }
    const uint32_t latency = ctx_.process->qos_latency;
    return ctx_.early_capable && ctx_.callbacks.early_response != nullptr &&
           (!ctx_.process->poll_enabled || caller_polls()) && latency >= 1 &&
           latency <= kLongestEarlyAnswerLatency && msg_.sc != 0 && call_.hdr != nullptr &&
           is_opened_module();
  }

  void answer_early(Status result) {
    const uint64_t now = now_us();
    record(Event::kBeforeEarlyAnswer);
    const Status sent = timed_unless_failed(invoke_perf::kEarlyResponse, [&](Call&) {
      return ctx_.callbacks.early_response(ctx_.cookie, result);
    });
    if (sent == OBU_SUCCESS) {
      early_answer_us_ = now;
      trace_stage("kandrel_msg: early_response: done");
    }
    record(Event::kAfterEarlyAnswer);
  }

  void finish_buffers() {
    if (call_.counts.total() != 0) timed_unless_failed(invoke_perf::kPutArgs, put_remote_args);
    reach(Event::kOutputsRecorded, "kandrel_msg: put_remote_args: done");
    if (call_.pages_mem && process_mode_has(ProcessMode::kMappingLog)) {
      kandrel_mem_update_iregion_log(*call_.pages_mem, msg_.sc, msg_.handle, msg_.pid, msg_.tid);
    }
    timed(invoke_perf::kCleanCache, kandrel_invoke_cache_clean);
    reach(Event::kCacheDone, "kandrel_msg: cache_flush: done");
    if (call_.pra != nullptr) timed(invoke_perf::kUnmapPages, kandrel_dsp_unmap_pages);
    reach(Event::kPagesReleased, "kandrel_msg: dsp_unmap_pages: done");
  }

  // The timings leave with the answer, so nothing from here on is timed.
  void answer(Status result) {
    if (perf_) kandrel_invoke_update_perf(call_, *perf_);
    const bool can_poll = ctx_.callbacks.update_poll_mem != nullptr;
    if (can_poll && is_opened_module() && ctx_.process->poll_enabled && caller_polls() &&
        result == OBU_SUCCESS) {
      ctx_.callbacks.update_poll_mem(ctx_.cookie, result, call_.hdr, 0, kFirstAnswer);
      ctx_.last_call.answer_state = last_call_record::Answer::kPollMemory;
    } else if (can_poll && early_answer_us_) {
      complete_early_answer(result, *early_answer_us_);
    } else {
      respond(result);
    }
    trace_stage("kandrel_msg: send_response: done");
  }

  void complete_early_answer(Status result, uint64_t early_answer_us) {
    record(Event::kBeforePollAnswer);
    const Status sent =
        ctx_.callbacks.update_poll_mem(ctx_.cookie, result, call_.hdr, early_answer_us, kSecondAnswer);
    record(Event::kAfterPollAnswer);
    LOG_IF_FAILED(sent, "kandrel early response done failed, err 0x%x sc 0x%x, handle 0x%x ctx 0x%llx",
                  msg_.sc, msg_.handle, msg_.ctx);
  }

  void respond(Status result) {
    ctx_.callbacks.response(ctx_.cookie, result, call_.hdr, kFirstAnswer);
    ctx_.last_call.answer_state = last_call_record::Answer::kFinal;
  }

  void refuse(Status error) {
    LOG_ERROR("Error 0x%x: %s failed for handle 0x%x, sc 0x%x (pid %d, tid %d)\n", error, kDispatch,
              msg_.handle, msg_.sc, msg_.pid, msg_.tid);
    ctx_.last_call.error = error;
    kandrel_invoke_cache_clean(call_);
    if (call_.pra != nullptr) kandrel_dsp_unmap_pages(call_);
    call_.pages_mem.reset();
    respond(error);
  }

  bool is_process_kill() const {
    return msg_.handle == kProcessGroupHandle && msg_.sc == kProcessKillSc && msg_.pid != 0;
  }
  bool is_listener() const { return msg_.handle == kListenerHandle || msg_.handle == kListener1Handle; }
  bool is_opened_module() const { return msg_.handle > kLastConstHandle; }
  bool caller_polls() const { return (msg_.ctx & kContextPolls) != 0; }

  template <typename Step>
  std::invoke_result_t<Step, Call&> timed(invoke_perf::Slot slot, Step step) {
    const StepTimer timer(perf_, slot);
    return step(call_);
  }

  // A step that fails adds nothing to its slot.
  template <typename Step>
  Status timed_unless_failed(invoke_perf::Slot slot, Step step) {
    StepTimer timer(perf_, slot);
    const Status result = step(call_);
    if (result != OBU_SUCCESS) timer.discard();
    return result;
  }

  void record(Event event) const {
    kandrel_timeline_record(static_cast<uint32_t>(event), msg_.tid & kTimelineThreadBits, timeline_);
  }

  void reach(Event event, const char* notice) const {
    record(event);
    trace_stage(notice);
  }

  Call call_;
  invoke_thread_ctx& ctx_ = call_.ctx;
  const smq_invoke_msg& msg_ = call_.msg;
  kandrel_timeline* const timeline_ = ctx_.process != nullptr ? ctx_.process->timeline.load() : nullptr;
  RpcPtr<invoke_perf> perf_;
  std::optional<uint64_t> early_answer_us_;
};

}  // namespace

void kandrel_invoke_dispatch(invoke_thread_ctx& ctx, const smq_invoke_msg& message, const hdr_buf& header,
                             const local_buffer& lbuf) {
  Invocation(ctx, message).run(header, lbuf);
}

}  // namespace kandrel
