#include "platform/kandrel_process/src/uthread.h"

#include "platform/base/thread.h"
#include "platform/kandrel_process/src/uprocess.h"
#include "platform/std/format.h"
#include "platform/std/strings.h"

namespace kandrel {
namespace {

constexpr uint32_t kFirstLocalBufferSize = 3072;
constexpr uint32_t kThreadIdBitsInName = (1U << 26) - 1;

constexpr answer_callbacks kAnswerCallbacks{.response = kandrel_invoke_response,
                                            .early_response = kandrel_invoke_early_response,
                                            .complete_signal = kandrel_invoke_complete_signal,
                                            .update_poll_mem = kandrel_invoke_update_poll_mem};

ThreadDefaults thread_defaults(uprocess& process) {
  const std::lock_guard guard(process.mutex);
  return process.thread_defaults;
}

uint32_t kandrel_get_running_threads_count() {
  const int count = vuro_process_get_thread_count();
  if (count >= 0) return count;
  LOG_HIGH("Warning: %s failed with vuro error: 0x%x", __func__, count);
  return 0;
}

Status announce_and_prepare(uthread& thread) {
  uprocess& process = *thread.proc;
  thread_info info{};
  TRY(kandrel_thread_get_info(thread.tidV, info));
  vuro_sem_down(&thread.start_sem);
  {
    const std::lock_guard guard(process.mutex);
    TRY(process.send(QueueMethod::kThreadInit, thread.tidV, thread.tidA, &thread.futex, &info));
  }
  kandrel_invoke_thread_init(process.invoke_state, thread.ctx, kAnswerCallbacks, &thread);
  return OBU_SUCCESS;
}

constinit thread_local bool serves_listener = false;

void kandrel_uthread_invoke(void* record) {
  uthread& thread = *static_cast<uthread*>(record);
  serves_listener = thread.listener;
  uprocess& process = *thread.proc;
  const auto trace = [&thread](const char* step) {
    TRACE_MEDIUM("kandrel_uthread_invoke tidV: %x tidA: %d %s", thread.tidV, thread.tidA, step);
  };

  trace("bix_zox_thread_init");
  if (LOG_IF_FAILED(announce_and_prepare(thread), "Error 0x%x: %s failed", __func__) == OBU_SUCCESS) {
    kandrel_uthread_dispatch(thread);
  }
  if (const RequestRef request = thread.listener ? process.pending_request.acquire() : nullptr) {
    TRACE_MEDIUM("%s: caller thread waking up during listener exit", __func__);
    abort_reverse_call(*request);
  }
  {
    const std::lock_guard guard(process.mutex);
    thread.done = true;
  }
  trace("bix_zox_thread_exit");
  process.send(QueueMethod::kThreadExit, thread.tidV, OBU_EEXITING);
  trace("kandrel_invoke_thread_deinit");
  kandrel_invoke_thread_deinit(thread.ctx);
  trace("kandrel_invoke_thread_deinit done");
  TRACE_MEDIUM("%s exiting... tidV: %x tidA: %d", __func__, thread.tidV, thread.tidA);
}

// A thread runs in the middle of each group's range. A listener gets the top of the default group, and the
// framework's group the process's default.
Status assign_priorities(uthread& thread, uint32_t group, uint32_t default_priority) {
  const Ceilings ceilings = thread.proc->ceilings;
  thread.group_prio.reset(static_cast<uint32_t*>(rpc_calloc(g_num_tg, sizeof(uint32_t))));
  REQUIRE(thread.group_prio, OBU_ENOMEM);
  if (!thread.proc->tg_enabled()) {
    thread.priority_in(kDefaultThreadGroup) = default_priority;
    return OBU_SUCCESS;
  }

  REQUIRE(group < g_num_tg, OBU_EBADARG);
  thread.group = group;
  for (uint32_t i = 0; i < g_num_tg; ++i) {
    thread.priority_in(i) = (kandrel_thread_group_get_floor(i, ceilings) + ceilings[i]) / 2;
  }
  if (thread.listener && group == kDefaultThreadGroup) thread.priority_in(group) = ceilings[group];
  if (group == g_num_tg - 1) thread.priority_in(group) = default_priority;
  return OBU_SUCCESS;
}

Status allocate_memory(uthread& thread) {
  thread.stack.reset(rpc_stack_calloc(1, thread.stack_size));
  REQUIRE(thread.stack, OBU_ESTACKHEAP);
  const uint32_t size = thread.listener ? kFixedLocalBufferSize : kFirstLocalBufferSize;
  thread.lbuf.invoke_buf = thread.listener ? rpc_calloc(1, size) : rpc_stack_calloc(1, size);
  REQUIRE(thread.lbuf.invoke_buf != nullptr, thread.listener ? OBU_ERPCHEAP : OBU_ESTACKHEAP);
  thread.lbuf.capacity = size;
  return OBU_SUCCESS;
}

Status launch(uthread& thread, uint32_t group, uint32_t default_priority, int& rtos_result) {
  TRY(assign_priorities(thread, group, default_priority));
  TRY(allocate_memory(thread));

  uprocess& process = *thread.proc;
  char name[VURO_THREAD_NAME_SIZE];
  std_snprintf(name, sizeof name, "%s/%d/%d/%u", thread.listener ? "ul" : "fr", process.launch.hlos_pid,
               thread.tidA & kThreadIdBitsInName, thread.group);
  const ThreadOptions options{.name = name,
                              .priority = static_cast<uint16_t>(thread.priority_in(thread.group)),
                              .stack = thread.stack.get(),
                              .stack_size = thread.stack_size,
                              .group = static_cast<uint8_t>(thread.group)};
  rtos_result = start_thread(thread.tidV, options, kandrel_uthread_invoke, &thread);
  REQUIRE(rtos_result == VURO_OK, OBU_ETHREADCREATE);
  LOG_HIGH("%s done for tidV 0x%x, tidA %d (%s), stack 0x%p (size %u), prio %u thread_group %u",
           "kandrel_uthread_create", thread.tidV, thread.tidA, name, options.stack, options.stack_size,
           options.priority, options.group);

  // Once the mutex is released, the record may be collected at any time.
  const std::lock_guard guard(process.mutex);
  process.threads.push_back(thread);
  vuro_sem_add(&thread.start_sem, 1);
  return OBU_SUCCESS;
}

void trace_destroy(const char* step, vuro_thread_t tidV, uint32_t tidA) {
  TRACE_MEDIUM("kandrel_uthread_destroy%s tidV 0x%x, tidA %d", step, tidV, tidA);
}

void stop_and_join(uthread& thread) {
  trace_destroy(": bix_umsg_exit", thread.tidV, thread.tidA);
  {
    const std::lock_guard guard(thread.proc->mutex);
    kandrel_thread_exit_locked(thread);
    thread.unlink();
  }
  if (thread.tidV == vuro_thread_get_id()) return;
  FATAL_UNLESS(&thread != &thread.proc->thread0, "th != &th->proc->thread0");
  trace_destroy(": joining", thread.tidV, thread.tidA);
  vuro_thread_join(thread.tidV, nullptr);
  trace_destroy(": joined", thread.tidV, thread.tidA);
}

}  // namespace

bool is_listener_thread() { return serves_listener; }

Status kandrel_uthread_create(uprocess& process, const ThreadRequest& request) {
  const ThreadDefaults defaults = thread_defaults(process);
  uthread* thread = make_rpc<uthread>().release();
  int rtos_result = VURO_OK;
  if (thread != nullptr) {
    thread->tidA = request.tidA;
    thread->proc = &process;
    thread->listener = request.listener;
    thread->stack_size = defaults.stack_size;
  }
  const Status status =
      thread != nullptr ? launch(*thread, request.group, defaults.priority, rtos_result) : fail(OBU_ERPCHEAP);
  if (status == OBU_SUCCESS) return status;

  LOG_ERROR(
      "Error 0x%x (Vuro error 0x%x): %s failed for tidA %d, total threads running / max threads supported: "
      "%d / %d",
      status, rtos_result, __func__, request.tidA, kandrel_get_running_threads_count(), process.max_threads);
  if (thread != nullptr) kandrel_uthread_destroy(*thread);
  return status;
}

void kandrel_thread_exit_locked(uthread& thread) {
  thread.done = true;
  thread.proc->send(QueueMethod::kWakeThread, thread.tidV);
}

void kandrel_uthread_destroy(uthread& thread) {
  const vuro_thread_t tidV = thread.tidV;
  const uint32_t tidA = thread.tidA;
  if (tidV != 0) stop_and_join(thread);
  if (tidA != 0) {
    trace_destroy(": bix_zox_thread_exit", tidV, tidA);
    thread.proc->send(QueueMethod::kThreadExit, tidV, kThreadCollected);
  }

  kandrel_invoke_thread_deinit(thread.ctx);
  trace_destroy(" free th", tidV, tidA);
  if (&thread != &thread.proc->thread0) {
    (thread.listener ? rpc_free : rpc_stack_free)(thread.lbuf.invoke_buf);
    RpcPtr<uthread>(&thread).reset();
  }
  trace_destroy(" done", tidV, tidA);
}

void kandrel_threads_cleanup_dead(uprocess& process, const uthread& self) {
  TRACE_MEDIUM("%s started", __func__);
  Norve<uthread> dead;
  // A thread that may itself be collected joins nobody, or two could wait for each other. Nor does the
  // listener's: an ending thread may still log, and that can wait for a reverse call.
  if (const std::lock_guard guard(process.mutex); !self.done && !self.listener) {
    for (uthread& thread : process.threads) {
      if (!thread.done || &thread == &process.thread0) continue;
      thread.unlink();
      dead.push_back(thread);
    }
  }
  while (uthread* thread = dead.pop_front()) {
    const vuro_thread_t tidV = thread->tidV;
    const uint32_t tidA = thread->tidA;
    TRACE_MEDIUM("%s: calling dtor on tidV 0x%x, tidA %d", __func__, tidV, tidA);
    kandrel_uthread_destroy(*thread);
    TRACE_MEDIUM("%s: dtor done for tidV 0x%x, tidA %d", __func__, tidV, tidA);
  }
  TRACE_MEDIUM("%s done", __func__);
}

int kandrel_thread_get_info(vuro_thread_t thread, thread_info& info) {
  vuro_thread_attr_t attributes{};
  TRY(vuro_thread_attr_get(thread, &attributes));
  info = {.priority = attributes.priority,
          .group = attributes.group,
          .stack_address = address_of(attributes.stack_address),
          .stack_size = attributes.stack_size};
  std_strlcpy(info.name, attributes.name, sizeof info.name);
  return VURO_OK;
}

}  // namespace kandrel
