#include "platform/kandrel_process/reverse_call.h"

#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/uprocess.h"

namespace kandrel {

constinit Mutex listener_mut;

namespace {

bool listener_usable() {
  return gproc != nullptr && gproc->send(QueueMethod::kListenerUsable) == OBU_SUCCESS;
}

bool listener_may_serve() { return !is_process_exiting() && listener_usable(); }

Status hand_over(listener_request* request) {
  if (request == nullptr) return OBU_ENULL;
  if (!listener_usable()) return OBU_EEXITING;
  const bool waited = !listener_mut.try_lock();
  if (waited) listener_mut.lock();
  const std::lock_guard guard(listener_mut, std::adopt_lock);
  // The call before may have ended because the listener has.
  if (waited && !listener_usable()) return OBU_EEXITING;
  if (!gproc->pending_request.publish(*request)) return OBU_EEXITING;
  vuro_sem_add(&gproc->listener_sem, 1);
  vuro_futex_wait_cancellable(&request->completed, 0);
  gproc->pending_request.withdraw();
  return OBU_SUCCESS;
}

bool await_request() {
  if (!listener_may_serve()) return false;
  vuro_sem_down(&gproc->listener_sem);
  if (listener_may_serve()) return true;
  // The exit wakes only one listener thread, so each wakes the next.
  if (is_process_exiting()) vuro_sem_add(&gproc->listener_sem, 1);
  return false;
}

}  // namespace

void DropRequestReference::operator()(listener_request* request) const {
  if (request->references.fetch_sub(1) == 1) rpc_free(request);
}

bool PendingRequest::publish(listener_request& request) {
  const std::lock_guard guard(mutex_);
  if (is_process_exiting()) return false;
  request_ = &request;
  return true;
}

void PendingRequest::withdraw() {
  const std::lock_guard guard(mutex_);
  request_ = nullptr;
}

RequestRef PendingRequest::acquire() {
  const std::lock_guard guard(mutex_);
  if (request_ != nullptr) ++request_->references;
  return RequestRef(request_);
}

Status get_listener_caller_thread(RequestRef& request) {
  if (gproc == nullptr) return LOG_IF_FAILED(OBU_ENOPROCESS, "Error 0x%x: %s failed", __func__);
  request = gproc->pending_request.acquire();
  return OBU_SUCCESS;
}

Status kandrel_listener_update_request(listener_request* request) {
  const Status status = checked(hand_over(request));
  if (status != OBU_SUCCESS) LOG_ERROR("%s failed with nErr: 0x%x", __func__, status);
  return status;
}

Status kandrel_listener_read_request(RequestRef& request) {
  if (!await_request()) {
    const Status status = fail(OBU_EEXITING);
    TRACE_HIGH("nErr: 0x%x returned for %s", status, __func__);
    return status;
  }
  request = gproc->pending_request.acquire();
  return OBU_SUCCESS;
}

void abort_reverse_call(listener_request& request) {
  request.result = OBU_EEXITING;
  request.completed.exchange(1);
  vuro_futex_wake(&request.completed, 1);
}

Status kandrel_uprocess_listener_exit() {
  REQUIRE(gproc != nullptr, OBU_ENOPROCESS);
  vuro_sem_add(&gproc->listener_sem, 1);
  if (const RequestRef request = gproc->pending_request.acquire()) {
    LOG_HIGH("%s: caller thread waking up during listener exit", __func__);
    abort_reverse_call(*request);
  }
  LOG_HIGH("%s: waking listener", __func__);
  return OBU_SUCCESS;
}

}  // namespace kandrel
