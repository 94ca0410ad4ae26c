#include "platform/kandrel_dspqueue/src/waiting.h"

namespace kandrel {
namespace {

constexpr char kWaitName[] = "wait_signal_locked";

// Outside the records, since one may be freed as soon as its last call has been counted out.
constinit Mutex leaving_mutex;
constinit Condition call_left;
constinit std::atomic<uint32_t> waiting_closes = 0;

Status wait_through_driver(dspqueue_record& queue, const WaitSide& side, uint32_t timeout_us) {
  if (timeout_us == DSPQUEUE_TIMEOUT_NONE) {
    TRACE_QUEUE(kWaitName, "Wait queue %p signal %u", &queue, side.number);
  } else {
    TRACE_QUEUE(kWaitName, "Wait queue %p signal %u timeout %u", &queue, side.number, timeout_us);
  }
  // A close destroys the signal, perhaps before this wait has found it.
  const Status status = side.cancelled() ? DSPSIGNAL_ECANCELLED
                                         : dspsignal_wait(DSPSIGNAL_DOMAIN_CPU,
                                                          QUEUE_SIGNAL(queue.id, side.number), timeout_us);
  if (status == DSPSIGNAL_ECANCELLED || (status == DSPSIGNAL_EUNUSED && side.cancelled())) {
    TRACE_QUEUE(kWaitName, "Queue %p signal %u cancelled", &queue, side.number);
    return DSPQUEUE_ECLOSED;
  }
  if (status == OBU_SUCCESS) TRACE_QUEUE(kWaitName, "Queue %p signal %u completed", &queue, side.number);
  return status;
}

Status wait_for_signal_method(dspqueue_record& queue, WaitSide& side, uint32_t timeout_us) {
  uint32_t bits = 0;
  const int result = wait_for_signal_bits(side.signal, timeout_us, bits);
  TRACE_QUEUE(kWaitName, "Wait queue %p signal %u completed with %u", &queue, side.number, bits);
  if ((bits & SIGNAL_BIT_CANCEL) != 0) return DSPQUEUE_ECLOSED;
  if (bits == 0 && result == VURO_ETIMEDOUT) return DSPQUEUE_ETIMEDOUT;
  VERIFY(bits != 0, result != VURO_OK ? result : -1, "(s & SIGNAL_BIT_SIGNAL) == SIGNAL_BIT_SIGNAL");
  vuro_signal_clear(&side.signal, SIGNAL_BIT_SIGNAL);
  return OBU_SUCCESS;
}

}  // namespace

Status send_signal(dspqueue_record& queue, QueueSignal number, const dspqueue_position& peer) {
  if (queue.signals_only_waiters && load_fresh(peer.waiting) == 0) return OBU_SUCCESS;
  TRACE_QUEUE(__func__, "Signal queue %p signal %u", &queue, number);
  if (!queue.uses_dspsignal) {
    vuro_signal_set(&queue.owner->event, SIGNAL_BIT_SIGNAL);
    return OBU_SUCCESS;
  }
  const Status status =
      LOG_CHECK(dspsignal_signal(DSPSIGNAL_DOMAIN_CPU, QUEUE_SIGNAL(queue.id, number)),
                "(nErr = dspsignal_signal(DSPSIGNAL_DOMAIN_CPU, QUEUE_SIGNAL(q->id, signal_no))) == 0");
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed for queue %p signal %u", __func__, &queue, number);
}

Status wait_signal_locked(dspqueue_record& queue, WaitSide& side, uint64_t start_us, uint32_t timeout_us) {
  uint32_t remaining_us = timeout_us;
  if (timeout_us != DSPQUEUE_TIMEOUT_NONE) {
    const uint64_t elapsed_us = now_us() - start_us;
    if (elapsed_us >= timeout_us) return DSPQUEUE_ETIMEDOUT;
    remaining_us -= static_cast<uint32_t>(elapsed_us);
  }
  const Status status = queue.uses_dspsignal ? wait_through_driver(queue, side, remaining_us)
                                             : wait_for_signal_method(queue, side, remaining_us);
  if (status == DSPQUEUE_ETIMEDOUT)
    TRACE_QUEUE(__func__, "Queue %p signal %u timed out", &queue, side.number);
  if (status == DSPQUEUE_ETIMEDOUT || status == DSPQUEUE_ECLOSED) return status;
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed for queue %p signal %u", __func__, &queue, side.number);
}

void Waiting::add(int change) const {
  if (word_ == nullptr) return;
  *word_ += change;
  maintain_cache(word_, sizeof *word_, VURO_CACHE_CLEAN);
}

BlockingCall::~BlockingCall() {
  if (--queue_.blocking_calls != 0 || waiting_closes == 0) return;
  const std::lock_guard guard(leaving_mutex);
  call_left.notify_all();
}

void wait_for_blocking_calls(const dspqueue_record& queue) {
  const std::lock_guard guard(leaving_mutex);
  ++waiting_closes;
  while (queue.blocking_calls != 0) call_left.wait(leaving_mutex);
  --waiting_closes;
}

}  // namespace kandrel
