#include "platform/kandrel_process/reverse_call.h"

#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/uprocess.h"

namespace kandrel {

constinit Mutex listener_mut;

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
