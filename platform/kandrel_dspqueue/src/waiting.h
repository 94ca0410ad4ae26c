// How the shell's side of a queue wakes the application, and waits for it.
#pragma once

#include "platform/kandrel_dspqueue/src/queue.h"

namespace kandrel {

// After a packet has been written or read. Does nothing when only waiters are signalled and `peer` is not
// one.
Status send_signal(dspqueue_record& queue, QueueSignal number, const dspqueue_position& peer);

// With the side's lock held. Success means only that it is worth looking again.
Status wait_signal_locked(dspqueue_record& queue, WaitSide& side, uint64_t start_us, uint32_t timeout_us);

// Keeps the side's waiting word raised, if the queue uses those.
class [[nodiscard]] Waiting {
 public:
  Waiting(const dspqueue_record& queue, const WaitSide& side)
      : word_(queue.signals_only_waiters ? &side.own->waiting : nullptr) {
    add(+1);
  }
  ~Waiting() { add(-1); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  void add(int change) const;

  std::atomic<uint32_t>* word_;
};

// Keeps a close from finishing, and so the record from being freed.
class [[nodiscard]] BlockingCall {
 public:
  explicit BlockingCall(dspqueue_record& queue) : queue_(queue) { ++queue_.blocking_calls; }
  ~BlockingCall();
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

 private:
  dspqueue_record& queue_;
};

void wait_for_blocking_calls(const dspqueue_record& queue);

// The blocking form of `attempt`.
template <typename Attempt>
Status repeat_until_done(dspqueue_record& queue, WaitSide& side, uint32_t timeout_us, Attempt attempt) {
  const BlockingCall call(queue);
  const std::lock_guard guard(side.lock);
  Status status = attempt();
  if (status != DSPQUEUE_EWOULDBLOCK) return status;

  const Waiting waiting(queue, side);
  if (queue.signals_only_waiters) status = attempt();
  const uint64_t start_us = now_us();
  while (status == DSPQUEUE_EWOULDBLOCK) {
    const Status woken = wait_signal_locked(queue, side, start_us, timeout_us);
    if (woken == DSPQUEUE_ETIMEDOUT || woken == DSPQUEUE_ECLOSED) return woken;
    TRY(LOG_IF_FAILED(woken, "wait_signal_locked failed with 0x%x"));
    status = attempt();
  }
  return status;
}

}  // namespace kandrel
