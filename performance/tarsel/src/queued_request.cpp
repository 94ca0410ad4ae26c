/*
 * Turns a "queued" answer from the manager into a final result. complete opens the message queue
 * named by the request, waits there for the grant and retries when the manager's answer asks for
 * it. If no message is received, it withdraws the request, which may reveal a grant after all. The
 * context's mutex must be held by the caller, and it is released only during the wait itself.
 */
#include "performance/tarsel/src/queued_request.h"

#include <algorithm>

#include "platform/base/scope.h"
#include "platform/base/time.h"

namespace kandrel {
namespace {

// Timeouts below this are not waited for at all, and no single wait is shorter: with 150 us
// allowed and 120 us gone, the wait is 100 us, not 30.
constexpr uint32_t kShortestWaitUs = 100;
constexpr char kCached[] = "ZEB_compute_res_acquire_cached";

bool is_queued(Status answer) {
  return answer == port::kVtcmQueued || answer == port::kVtcmQueuedRetryLater ||
         answer == port::kVtcmQueuedRetryNow;
}

}  // namespace

QueuedRequest::QueuedRequest(ComputeContext& context, Petitioner who, uint32_t timeout_us)
    : context_(context),
      who_(who),
      timeout_us_(timeout_us),
      allowed_us_(timeout_us),
      start_(may_wait() ? vuro_sysclock_get_hw_ticks() : 0) {}

bool QueuedRequest::may_wait() const { return timeout_us_ >= kShortestWaitUs; }

Status QueuedRequest::complete(Status answer) {
  // Any answer other than a queued one is already final and goes back unchanged, as does the
  // answer to a caller that can't wait or has no queue name.
  if (!may_wait() || !is_queued(answer) || name_ == 0) return answer;
  const int opened = compute_res_open_msgq(name_, queue_);
  log_queued();
  if (opened != VURO_OK) {
    if (withdraw_finds_grant()) return OBU_SUCCESS;
    log_not_opened(opened);
    return CRM_EQUEUE;
  }

  // answer is passed by reference and may be replaced by a retry, so the messages below show the
  // manager's latest one.
  const int received = await_message(answer);
  vuro_mq_close(queue_);
  if (received == VURO_OK) {
    uint32_t status = 0;
    call_manager(VtcmMethod::kConfirm, name_, 0, &status, 0);
    return OBU_SUCCESS;
  }
  if (withdraw_finds_grant()) return OBU_SUCCESS;
  if (received == VURO_ETIMEDOUT || received == CRM_ETIMEDOUT) {
    log_timed_out(answer);
    return CRM_ETIMEDOUT;
  }
  log_not_received(received, answer);
  return CRM_EWAIT;
}

// It is the manager that ends the retries after the time-out, by giving another answer.
int QueuedRequest::await_message(Status& answer) {
  const auto log_lock_retry = [this] {
    VTCM_TRACE("%s: retry allocation on context:0x%X", who_.lock_name, who_.id);
  };
  for (;;) {
    if (answer == port::kVtcmQueuedRetryNow) {
      const Status retried = retry();
      // Only a named lock takes over the new answer. The cached call keeps kVtcmQueuedRetryNow, so
      // its first time-out ends the loop.
      if (who_.lock_name != nullptr) {
        answer = retried;
        log_lock_retry();
      } else {
        VTCM_TRACE("%s (%d): retry allocation on context: 0x%X (%d)", kCached, who_.yield, who_.id, retried);
      }
    }
    const int received = receive_in_time();
    // A message or a real error ends the wait at once; a time-out leads to another retry only
    // while the answer is kVtcmQueuedRetryLater.
    if (received != VURO_ETIMEDOUT || answer != port::kVtcmQueuedRetryLater) return received;
    answer = retry();
    allowed_us_ = timeout_us_;
    if (who_.lock_name != nullptr) {
      log_lock_retry();
    } else {
      VTCM_TRACE("%s (%d): retry allocation for context: 0x%X", kCached, who_.yield, who_.id);
    }
  }
}

int QueuedRequest::receive_in_time() {
  const uint64_t elapsed_us = ticks_to_us(vuro_sysclock_get_hw_ticks() - start_);
  // Past this test the elapsed time is below a 32-bit limit, so the cast below loses nothing and
  // the subtraction can't wrap.
  if (elapsed_us >= allowed_us_) return VURO_ETIMEDOUT;
  wait_us_ = std::max(allowed_us_ - static_cast<uint32_t>(elapsed_us), kShortestWaitUs);
  // Other threads can use the context during the wait, so its state may have changed when this
  // returns with the mutex held again.
  const Unlocked unlocked(context_.mutex);
  port::vtcm_callback_message grant;
  // The content of the message is not examined; its arrival is the grant.
  return vuro_mq_recv_timed(queue_, &grant, sizeof grant, nullptr, wait_us_);
}

Status QueuedRequest::retry() const { return call_manager(VtcmMethod::kRetry, name_); }

bool QueuedRequest::withdraw_finds_grant() {
  uint32_t granted = 0;
  uint32_t status = 0;
  // A grant can arrive between the time-out and the withdrawal. Ignoring it would report a failure
  // to a caller that in fact holds the resource.
  call_manager(VtcmMethod::kWithdraw, &name_, 0, &granted, 0, &status);
  return granted != 0;
}

void QueuedRequest::log_queued() const {
  // A null lock_name marks the cached acquire, here and in the messages below, which have their
  // own wording for each case.
  if (who_.lock_name != nullptr) {
    VTCM_TRACE("%s: context: 0x%X, priority: %u, put in waitQ: %llu, mqd: %d, timeout_us: %u", who_.lock_name,
               who_.id, own_priority(), name_, queue_, allowed_us_);
  } else {
    VTCM_TRACE("%s (%d): context: 0x%X, priority: %u, put in waitQ: 0x%llx, mqd: %d, timeout_us: %u", kCached,
               who_.yield, who_.id, own_priority(), name_, queue_, allowed_us_);
  }
}

void QueuedRequest::log_not_opened(int result) const {
  if (who_.lock_name != nullptr) {
    VTCM_ERROR("%s failed to open message queue:%llu, mqd: %d, result:%d", who_.lock_name, name_, queue_,
               result);
  } else {
    VTCM_ERROR("%s (%d) failed to open message queue:0x%x%x, mqd: %d, result:%d", kCached, who_.yield,
               name_high(), name_low(), queue_, result);
  }
}

void QueuedRequest::log_timed_out(Status answer) const {
  if (who_.lock_name != nullptr) {
    VTCM_ERROR("%s failed due to timeout (%d) on message queue:0x%llx, mqd: %d, result %d", who_.lock_name,
               timeout_us_, name_, queue_, answer);
  } else {
    VTCM_ERROR("%s (%d) failed due to timeout (%d) on message queue:0x%x%x, mqd: %d, result %d", kCached,
               who_.yield, timeout_us_, name_high(), name_low(), queue_, answer);
  }
}

// Logs the last single wait, not the whole timeout, together with the queue's error and the
// manager's latest answer.
void QueuedRequest::log_not_received(int received, Status answer) const {
  if (who_.lock_name != nullptr) {
    VTCM_ERROR("%s failed to wait on message queue:0x%llx, mqd: %d, dur: %d, result:%d:%d", who_.lock_name,
               name_, queue_, wait_us_, received, answer);
  } else {
    VTCM_ERROR("%s (%d) failed to wait on message queue:0x%x%x, mqd: %d, dur: %d, result:%d:%d", kCached,
               who_.yield, name_high(), name_low(), queue_, wait_us_, received, answer);
  }
}

}  // namespace kandrel
