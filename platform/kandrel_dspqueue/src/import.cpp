// A hosted library's hold on a queue, and the thread that calls it back.

#include <algorithm>

#include "platform/base/scope.h"
#include "platform/base/thread.h"
#include "platform/kandrel_dspqueue/src/waiting.h"

namespace kandrel {
namespace {

constexpr uint32_t CALLBACK_THREAD_STACK_SIZE = 16 * kKiB;
constexpr char kThreadName[] = "packet_callback_thread";

void call_back_if_written(dspqueue_record& queue, uint32_t& seen_count) {
  const uint32_t count = load_fresh(queue.request.writer->packet_count);
  if (std::exchange(seen_count, count) != count)
    queue.packet_callback(&queue, OBU_SUCCESS, queue.callback_context);
}

Status serve_and_wait(dspqueue_record& queue, uint32_t& seen_count) {
  const std::lock_guard guard(queue.reading.lock);
  call_back_if_written(queue, seen_count);
  const Waiting waiting(queue, queue.reading);
  call_back_if_written(queue, seen_count);  // what came before the word was raised brought no signal
  TRACE_QUEUE(kThreadName, "Wait for packet");
  return wait_signal_locked(queue, queue.reading, 0, DSPQUEUE_TIMEOUT_NONE);
}

void packet_callback_thread(void* argument) {
  dspqueue_record& queue = *static_cast<dspqueue_record*>(argument);
  LOG_HIGH("%s starting for queue 0x%p with id 0x%x", kThreadName, &queue, queue.id);
  uint32_t seen_count = 0;
  Status status = OBU_SUCCESS;
  while ((status = serve_and_wait(queue, seen_count)) == OBU_SUCCESS) TRACE_QUEUE(kThreadName, "Got signal");
  if (status == DSPQUEUE_ECLOSED) {
    TRACE_HIGH("Queue %u exit callback thread", queue.id);
    return;
  }
  LOG_ERROR("%s: wait_signal failed with 0x%x", kThreadName, status);
  vuro_thread_exit(status);
}

Status start_callback_thread(dspqueue_record& queue) {
  StackPoolPtr<void> stack(__wrap_malloc(CALLBACK_THREAD_STACK_SIZE));
  VERIFY(stack, OBU_ENOMEM, "(q->packet_callback_thread_stack = malloc(CALLBACK_THREAD_STACK_SIZE)) != NULL");
  const int priority = vuro_thread_get_priority(vuro_thread_get_id());
  VERIFY(priority >= 0, OBU_EEXITING, "((prio = vuro_thread_get_priority(vuro_thread_get_id())) >= 0)");
  const ThreadOptions options{.priority = static_cast<uint16_t>(priority),
                              .stack = stack.get(),
                              .stack_size = CALLBACK_THREAD_STACK_SIZE};
  if (const int result = start_thread(queue.callback_thread, options, packet_callback_thread, &queue);
      result != VURO_OK) {
    LOG_ERROR("%s: Unable to create callback thread: Error 0x%x", "dspqueue_import", result);
    return OBU_ETHREADCREATE;
  }
  queue.callback_thread_stack = std::move(stack);
  return OBU_SUCCESS;
}

Status destroy_signals(const dspqueue_record& queue, uint32_t count) {
  for (uint32_t number = 0; number < count; ++number) {
    VERIFY_CALL(dspsignal_destroy(DSPSIGNAL_DOMAIN_CPU, QUEUE_SIGNAL(queue.id, number)),
                "(nErr = dspsignal_destroy(DSPSIGNAL_DOMAIN_CPU, QUEUE_SIGNAL(q->id, i))) == 0");
  }
  return OBU_SUCCESS;
}

Status import_queue(QueueTable& table, uint64_t queue_id, dspqueue_callback packet_callback,
                    dspqueue_callback error_callback, void* context, dspqueue_t* handle) {
  VERIFY(handle != nullptr, OBU_EBADARG, "queue != NULL");
  const std::lock_guard guard(table.lock);
  dspqueue_record* queue = nullptr;
  TRY(find_queue(table, queue_id, OBU_EEXITING, queue));
  TRY(check_not_stale(*queue, OBU_EEXITING));
  if (queue->imported) {
    LOG_ERROR("Queue 0x%08llx already imported", queue_id);
    return OBU_EIDINUSE;
  }
  vuro_signal_clear(&queue->reading.signal, kSignalBits);
  vuro_signal_clear(&queue->writing.signal, kSignalBits);

  uint32_t signals = 0;
  ScopeExit undo([&] {
    destroy_signals(*queue, signals);
    queue->packet_callback = queue->error_callback = nullptr;
    queue->imported = false;
  });
  for (; queue->uses_dspsignal && signals < DSPQUEUE_NUM_SIGNALS; ++signals) {
    VERIFY_CALL(dspsignal_create(DSPSIGNAL_DOMAIN_CPU, QUEUE_SIGNAL(queue->id, signals), 0),
                "(nErr = dspsignal_create(DSPSIGNAL_DOMAIN_CPU, QUEUE_SIGNAL(q->id, signals), 0)) == 0");
  }
  queue->callback_context = context;
  queue->packet_callback = packet_callback;
  queue->error_callback = error_callback;
  queue->closing = false;
  queue->imported = true;
  if (packet_callback != nullptr) TRY(start_callback_thread(*queue));
  undo.dismiss();
  TRACE_HIGH("DSP Queue imported at %p", queue);
  *handle = queue;
  return OBU_SUCCESS;
}

// Callbacks that close each other's queues would join each other. The last of them to begin finds this true.
bool close_waits_for_caller(QueueTable& table) {
  const std::lock_guard guard(table.lock);
  return std::ranges::any_of(table.queues, [](const dspqueue_record* queue) {
    return queue != nullptr && queue->closing && queue->callback_thread == vuro_thread_get_id();
  });
}

Status join_callback_thread(dspqueue_record& queue, int& joined) {
  joined = vuro_thread_join(queue.callback_thread, nullptr);
  VERIFY(joined == VURO_OK || joined == VURO_ENOTHREAD, OBU_ENOTHREAD,
         "(ret == OBU_SUCCESS) || (ret == VURO_ENOTHREAD)");
  queue.callback_thread_stack.reset();
  const std::lock_guard guard(queue.owner->lock);
  queue.callback_thread = 0;
  return OBU_SUCCESS;
}

Status close_queue(dspqueue_record& queue, int& joined) {
  VERIFY(queue.imported, OBU_EBADARG, "q->imported");
  VERIFY(queue.callback_thread != vuro_thread_get_id(), OBU_ENOTHREAD,
         "the caller is not the packet callback");
  VERIFY(!queue.closing.exchange(true), OBU_EBADARG, "q->imported");
  ScopeExit undo([&] { queue.closing = false; });
  VERIFY(!close_waits_for_caller(*queue.owner), OBU_ENOTHREAD, "no close waits for the caller");

  vuro_signal_set(&queue.reading.signal, SIGNAL_BIT_CANCEL);
  vuro_signal_set(&queue.writing.signal, SIGNAL_BIT_CANCEL);
  if (queue.uses_dspsignal) TRY(destroy_signals(queue, DSPQUEUE_NUM_SIGNALS));
  if (queue.callback_thread != 0) TRY(join_callback_thread(queue, joined));
  wait_for_blocking_calls(queue);
  undo.dismiss();
  queue.imported = false;
  return OBU_SUCCESS;
}

}  // namespace

extern "C" int dspqueue_import(uint64_t queue_id, dspqueue_callback packet_callback,
                               dspqueue_callback error_callback, void* context, dspqueue_t* queue) {
  if (process_queues == nullptr) {
    LOG_ERROR("process_queues not initialized");
    return OBU_EEXITING;
  }
  return LOG_IF_FAILED(
      import_queue(*process_queues, queue_id, packet_callback, error_callback, context, queue),
      "Error 0x%x: %s failed (queue_id 0x%llx)", __func__, queue_id);
}

extern "C" int dspqueue_close(dspqueue_t queue) {
  int joined = VURO_OK;
  const Status status = close_queue(*queue, joined);
  return LOG_IF_FAILED(status, "Error 0x%x (VuRO error: 0x%x) : %s failed for queue %p", joined, __func__,
                       queue);
}

}  // namespace kandrel
