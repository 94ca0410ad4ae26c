// Waiting for the worker pool through a hook table.
#pragma once

#include "platform/rtld/hooks.h"

namespace kandrel {

// Lets the pool start one more worker while the caller, which may be a worker itself, waits for a job.
class [[nodiscard]] ExtraWorker {
 public:
  explicit ExtraWorker(const rtld_vtbl& hooks) : hooks_(hooks) {
    if (hooks_.pool_block != nullptr) hooks_.pool_block();
  }
  ExtraWorker(const ExtraWorker&) = delete;
  ExtraWorker& operator=(const ExtraWorker&) = delete;
  ~ExtraWorker() {
    if (hooks_.pool_unblock != nullptr) hooks_.pool_unblock();
  }

 private:
  const rtld_vtbl& hooks_;
};

// Waits for the one job of this argument. False only when the pool has no such job.
[[nodiscard]] inline bool collect_job(const rtld_vtbl& hooks, void* argument) {
  int32_t done = 0;
  int32_t completed = 0;
  while (done == 0) {
    if (hooks.pool_collect(&argument, &done, 1, &completed) != OBU_SUCCESS) return false;
  }
  return true;
}

}  // namespace kandrel
