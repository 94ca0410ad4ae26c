// The loop of every dispatcher thread: wait for a message, then serve it or ask for a thread that will.
#include <cstring>

#include "platform/base/time.h"
#include "platform/kandrel_jov/trace.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/creation_helper.h"
#include "platform/kandrel_process/src/uprocess.h"
#include "platform/mod_table/mod_table.h"

namespace kandrel {
namespace {

constexpr char kLoop[] = "kandrel_uthread_dispatch";

constexpr uint32_t kPassesPerStatistics = 5000;
constexpr uint64_t kMillisecondUs = 1000;

struct PortalTraffic {
  PortalTraffic() { u2g_client_stats(&read, &written, &write_time_us); }

  double written_per(uint64_t unit_us) const {
    const uint64_t units = write_time_us / unit_us + 1;
    return static_cast<double>(written) / static_cast<double>(units);
  }

  uint64_t read = 0;
  uint64_t written = 0;
  uint64_t write_time_us = 0;
};

void trace_portal_traffic() {
  const PortalTraffic traffic;
  TRACE_HIGH("u2g_client stats read:%llu written:%llu! wusec:%llu wbw:%f b/ms", traffic.read, traffic.written,
             traffic.write_time_us, traffic.written_per(kMillisecondUs));
}

void trace_message(const char* step, const uthread& thread) {
  const smq_invoke_msg& message = thread.msg.msg;
  TRACE_MEDIUM("uthread %s0x%x woke up with message tidA: %u, pidA: %u sc: 0x%x valid: %d", step, thread.tidV,
               message.tid, message.pid, message.sc, thread.msg.valid);
}

Status ask_for_message(uthread& thread, bool retry) {
  const Status answer = thread.proc->send(QueueMethod::kGetMessage, thread.tidV, &thread.msg,
                                          thread.lbuf.invoke_buf, thread.lbuf.capacity, retry);
  return answer == OBU_EDELIVERED ? OBU_SUCCESS : answer;
}

// Growing the heap is a reverse call, which needs the main thread and the listener threads to be free.
bool may_grow_buffer(const uthread& thread) { return !thread.listener && thread.tidA != 0; }

Status grow_local_buffer(uthread& thread) {
  void* grown = rpc_stack_realloc(thread.lbuf.invoke_buf, thread.msg.written);
  REQUIRE(grown != nullptr, OBU_ESTACKHEAP);
  thread.lbuf.invoke_buf = grown;
  thread.lbuf.capacity = thread.msg.written;
  return OBU_SUCCESS;
}

Status report_failed_wait(const uthread& thread, Status answer) {
  static constexpr char kWait[] = "kandrel_uthread_get_msg";
  static constexpr char kFailed[] = "Error 0x%x: %s: getmsg failed for a pending message (tidA %d)";
  static constexpr char kExiting[] = "%s: (nErr 0x%x) Exiting tidV: %x tidA: %d";
  if (answer == OBU_EEXITING) {
    TRACE_MEDIUM(kFailed, answer, kWait, thread.tidA);
    TRACE_LOW(kExiting, kWait, answer, thread.tidV, thread.tidA);
    return answer;
  }
  LOG_ERROR(kFailed, answer, kWait, thread.tidA);
  if (answer != OBU_ESMALLBUF) {
    LOG_ERROR(kExiting, kWait, answer, thread.tidV, thread.tidA);
    TRACE_MEDIUM("%s returned nErr 0x%x", kWait, answer);
  }
  return answer;
}

// One wait in the driver. It may end without a message.
Status wait_once(uthread& thread) {
  const uint64_t start = perf_getmsg != nullptr ? now_us() : 0;
  Status answer = ask_for_message(thread, false);
  while (answer == OBU_ESMALLBUF && may_grow_buffer(thread)) {
    TRY(grow_local_buffer(thread));
    answer = ask_for_message(thread, true);
  }
  if (answer != OBU_SUCCESS) return report_failed_wait(thread, answer);
  if (start != 0) perf_add_usec(perf_getmsg, now_us() - start);
  return OBU_SUCCESS;
}

Status kandrel_uthread_get_msg(uthread& thread) {
  TRACE_HIGH("%s: tidV: 0x%x tidA: %d, lbuf 0x%p", __func__, thread.tidV, thread.tidA,
             thread.lbuf.invoke_buf);
  while (thread.msg.valid == 0) {
    TRY(wait_once(thread));
    REQUIRE(!thread.done, OBU_EEXITING);
  }
  TRACE_HIGH("%s: Exiting tidV: %x tidA: %d", __func__, thread.tidV, thread.tidA);
  return OBU_SUCCESS;
}

Status take_message(uthread& thread) {
  trace_stage("kandrel_msg: waiting_for_next_message: begin");
  const Status status = kandrel_uthread_get_msg(thread);
  trace_stage("kandrel_msg: waiting_for_next_message: end");
  TRY(status);
  trace_message("tidV:", thread);
  REQUIRE(!thread.done, OBU_EEXITING);
  thread.msg.valid = 0;
  return OBU_SUCCESS;
}

void refuse_while_exiting(const uthread& thread) {
  const uint32_t tidA = thread.msg.msg.tid;
  TRACE_HIGH("%s: exiting tidA: %u err: 0x%x", kLoop, tidA, OBU_EEXITING);
  thread.proc->send(QueueMethod::kRespond, thread.tidV, OBU_EEXITING, nullptr, kFirstAnswer);
  thread.proc->send(QueueMethod::kThreadStatus, tidA, OBU_EEXITING);
}

// Any thread serves the kernel, whose pid is 0, and the process-group service.
bool is_for(const uthread& thread, const smq_invoke_msg& message) {
  return message.tid == thread.tidA || message.pid == 0 || message.handle == kProcessGroupHandle;
}

// A group for which the thread has no priority leaves it as it is.
Status follow_caller_into(uthread& thread, uint32_t group) {
  if (group == thread.group || !thread.group_prio || group >= thread.proc->ceilings.size())
    return OBU_SUCCESS;
  const auto priority = static_cast<uint16_t>(thread.priority_in(group));
  if (const int refusal = vuro_thread_set_priority(thread.tidV, priority); refusal != VURO_OK) {
    return LOG_IF_FAILED(OBU_EEXITING,
                         "Error 0x%x (VuRO err: %d): %s: failed to update prio to %d for tidV 0x%x, group %d",
                         refusal, kLoop, priority, thread.tidV, group);
  }
  thread.group = group;
  return OBU_SUCCESS;
}

Status serve(uthread& thread) {
  getmsg_record& record = thread.msg;
  trace_message("kandrel_invoke_dispatch tidV:", thread);
  TRY(follow_caller_into(thread, record.msg.group));
  thread.lbuf.invoke_buf_size = record.written;
  thread.lbuf.static_slots = record.static_slots;
  thread.lbuf.static_ranges = record.static_ranges;

  // The listener's calls are mostly waiting.
  const uint64_t start = perf_dispatch != nullptr && record.msg.handle != kListenerHandle ? now_us() : 0;
  kandrel_invoke_dispatch(thread.ctx, record.msg, record.hdr, thread.lbuf);
  if (start != 0) perf_add_usec(perf_dispatch, now_us() - start);

  std::memset(thread.lbuf.invoke_buf, 0, thread.lbuf.capacity);
  trace_message("done kandrel_invoke_dispatch tidV: ", thread);
  kandrel_threads_cleanup_dead(*thread.proc, thread);
  return OBU_SUCCESS;
}

// Gives the message back to the driver, which keeps it until the caller's own thread exists or cannot be
// made. Answers why no thread has been asked for, if so.
Status hand_back(uthread& thread) {
  uprocess& process = *thread.proc;
  const smq_invoke_msg& message = thread.msg.msg;
  kandrel_threads_cleanup_dead(process, thread);
  TRACE_HIGH("%s: bix_zox_invoke_requeue: %d", kLoop, message.tid);
  TRY(process.send(QueueMethod::kRequeue, thread.tidV));

  Status status = OBU_EEXITING;
  if (is_process_exiting()) {
    TRACE_HIGH("%s: kandrel_uthread_create failed tidA: %d", kLoop, message.tid);
  } else {
    const bool listener = message.handle == kListenerHandle || message.handle == kListener1Handle;
    status = kandrel_uthread_helper_post(
        process, {.tidA = message.tid, .pidA = message.pid, .group = message.group, .listener = listener});
  }
  if (status != OBU_SUCCESS) process.send(QueueMethod::kThreadStatus, message.tid, status);
  return status;
}

Status run_until_done(uthread& thread) {
  uint32_t passes = 0;
  do {
    TRY(take_message(thread));
    if (is_process_exiting()) {
      refuse_while_exiting(thread);
    } else if (is_for(thread, thread.msg.msg)) {
      TRY(serve(thread));
    } else if (hand_back(thread) == OBU_ENOTPOSTED) {
      continue;
    }
    if (passes++ % kPassesPerStatistics == 0) trace_portal_traffic();
  } while (!thread.done);
  return OBU_SUCCESS;
}

}  // namespace

Status kandrel_uthread_dispatch(uthread& thread) {
  TRACE_HIGH("%s: tidV:0x%x tidA: %d, lbuf 0x%p", __func__, thread.tidV, thread.tidA, thread.lbuf.invoke_buf);
  const Status status = run_until_done(thread);
  if (status != OBU_SUCCESS) {
    thread.proc->send(QueueMethod::kDispatchError, thread.tidV, status);
    thread.proc->send(QueueMethod::kThreadStatus, thread.tidA, status);
  }
  const PortalTraffic traffic;
  LOG_HIGH(
      "%s: (nErr 0x%x) exiting tidV 0x%x, tidA %d, stack ptr 0x%p (u2g_client stats: read %llu, written "
      "%llu, wbw %f bytes/us)",
      __func__, status, thread.tidV, thread.tidA, thread.stack.get(), traffic.read, traffic.written,
      traffic.written_per(1));
  return status;
}

}  // namespace kandrel
