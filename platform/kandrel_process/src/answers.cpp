// The engine's answers, as methods of the invocation-queue driver. Each runs on the thread that it answers
// for.
#include "platform/kandrel_process/src/uprocess.h"

namespace kandrel {

void kandrel_invoke_response(void* cookie, Status result, void* answer, int32_t flag) {
  const uthread& thread = *static_cast<uthread*>(cookie);
  // A priority that the module has set stays the thread's priority in this group.
  if (thread.group_prio) thread.priority_in(thread.group) = vuro_thread_get_priority(thread.tidV);
  TRACE_HIGH("responding tidV: 0x%x tidA: %d", thread.tidV, thread.tidA);
  if (thread.proc->send(QueueMethod::kRespond, thread.tidV, result, answer, flag) != OBU_SUCCESS) {
    LOG_ERROR("%s: failed to respond to kandrel request", __func__);
  }
}

Status kandrel_invoke_early_response(void* cookie, Status result) {
  REQUIRE(cookie != nullptr, OBU_ENULL);
  const uthread& thread = *static_cast<uthread*>(cookie);
  TRACE_HIGH("early responding tidV: 0x%x tidA: %d", thread.tidV, thread.tidA);
  return LOG_IF_FAILED(thread.proc->send(QueueMethod::kEarlyResponse, thread.tidV, result),
                       "Error 0x%x: %s failed to send early response with return value %d", __func__, result);
}

Status kandrel_invoke_complete_signal(void* cookie, uint64_t ctx, int32_t flag) {
  REQUIRE(cookie != nullptr, OBU_ENULL);
  const uthread& thread = *static_cast<uthread*>(cookie);
  TRACE_HIGH("invoke complete signal for ctxid 0x%llx", ctx);
  return LOG_IF_FAILED(thread.proc->send(QueueMethod::kCompleteSignal, ctx, flag),
                       "Error 0x%x: %s failed to send complete signal for ctxid 0x%llx", __func__, ctx);
}

Status kandrel_invoke_update_poll_mem(void* cookie, Status result, void* answer, uint64_t wake_time,
                                      int32_t flag) {
  REQUIRE(cookie != nullptr, OBU_ENULL);
  const uthread& thread = *static_cast<uthread*>(cookie);
  return LOG_IF_FAILED(
      thread.proc->send(QueueMethod::kUpdatePollMemory, thread.tidV, result, answer, wake_time, flag),
      "Error 0x%x: %s failed for early wake time 0x%llx", __func__, wake_time);
}

}  // namespace kandrel
