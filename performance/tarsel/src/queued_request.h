// A request that the manager may put in a queue: a cached acquire, or a lock of the coprocessor.
#pragma once

#include "performance/tarsel/src/compute_context.h"

namespace kandrel {

// Who asks. The two kinds word their log lines differently.
struct Petitioner {
  uint32_t id;
  const char* lock_name = nullptr;  // null for a cached acquire
  int yield = 0;
};

// The caller holds the context's mutex for the life of this object.
class QueuedRequest {
 public:
  QueuedRequest(ComputeContext& context, Petitioner who, uint32_t timeout_us);

  bool may_wait() const;

  // Where the manager finds the time-out, which it may change; null unless the request may wait.
  uint32_t* timeout_word() { return may_wait() ? &allowed_us_ : nullptr; }
  uint64_t* name_word() { return &name_; }

  // Takes the manager's answer and, if that is a place in a queue, waits there without the context's mutex.
  // Answers 0 for a grant.
  Status complete(Status answer);

 private:
  int await_message(Status& answer);
  int receive_in_time();
  Status retry() const;
  bool withdraw_finds_grant();

  void log_queued() const;
  void log_not_opened(int result) const;
  void log_timed_out(Status answer) const;
  void log_not_received(int received, Status answer) const;

  uint32_t name_high() const { return static_cast<uint32_t>(name_ >> 32); }
  uint32_t name_low() const { return static_cast<uint32_t>(name_); }

  ComputeContext& context_;
  Petitioner who_;
  uint32_t timeout_us_;
  uint32_t allowed_us_;
  uint64_t start_;
  uint64_t name_ = 0;
  vuro_mq_t queue_ = 0;
  uint32_t wait_us_ = 0;  // the limit of the latest receive
};

}  // namespace kandrel
