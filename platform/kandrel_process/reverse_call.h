// Where a reverse call meets the listener: the one request that the process has in flight.
//
// Its caller holds `listener_mut` from publishing the request until it is complete. The lock of the pending
// request is innermost.
#pragma once

#include <kandrel/remote.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/mutex.h"
#include "platform/base/status.h"

namespace kandrel {

// One reverse call, from the rpc heap. The listener's log and the diagnostic packets copy it as it is.
struct listener_request {
  uint32_t links[2] = {};
  uint32_t caller_thread = 0;
  uint32_t caller_priority = 0;
  std::atomic<Status> result = -1;
  uint32_t handle = 0;
  uint32_t sc = 0;
  uint32_t ctx = 0;
  const remote_arg* args = nullptr;     // the caller's
  std::atomic<uint32_t> completed = 0;  // the caller sleeps on it
  uint32_t sequence = 0;
  std::atomic<uint32_t> references = 1;
};
static_assert(offsetof(listener_request, result) == 16 && offsetof(listener_request, completed) == 36 &&
              offsetof(listener_request, references) == 44 && sizeof(listener_request) == 48);

struct DropRequestReference {
  void operator()(listener_request* request) const;
};

// One reference on a request. The last one frees it.
using RequestRef = std::unique_ptr<listener_request, DropRequestReference>;

class PendingRequest {
 public:
  // Answers false once the process is exiting: nobody would complete the request any more. The caller keeps
  // its own reference until it has withdrawn the request.
  [[nodiscard]] bool publish(listener_request& request);
  void withdraw();

  // Empty when no request is in flight.
  RequestRef acquire();

 private:
  Mutex mutex_;
  listener_request* request_ = nullptr;
};

extern constinit Mutex listener_mut;

// The request in flight, if there is one. OBU_ENOPROCESS without a process object.
Status get_listener_caller_thread(RequestRef& request);

// Wakes the listener and fails the request in flight with OBU_EEXITING. OBU_ENOPROCESS without a process
// object.
Status kandrel_uprocess_listener_exit();

// Publishes the request, once no other is in flight, and sleeps until it is complete or the wait is
// cancelled; its own result is in the record. OBU_EEXITING, with nothing published, when no listener can
// serve it.
Status kandrel_listener_update_request(listener_request* request);

// Sleeps until a request is published. That is empty when its caller has left meanwhile. OBU_EEXITING once no
// more will come.
Status kandrel_listener_read_request(RequestRef& request);

// Whether the caller serves the application's listener, and so must not wait for a reverse call. Takes no
// lock.
bool is_listener_thread();

// The application's process id, as the listener knows it.
constexpr int32_t get_hlos_pid_for_listener() { return 0; }

}  // namespace kandrel
