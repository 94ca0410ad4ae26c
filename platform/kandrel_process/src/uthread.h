// A dispatcher thread: it stands for one thread of the application and serves that thread's calls.
//
// A thread that has ended stays on its process's list until another dispatcher thread, or the teardown,
// collects it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/list.h"
#include "platform/base/status.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_invoke/invoke.h"
#include "port/drivers/invocation_queue.h"
#include "port/vuro.h"

namespace kandrel {

struct uprocess;

// The local buffer of the main thread and of listener threads, from the rpc heap. It never grows.
inline constexpr uint32_t kFixedLocalBufferSize = 12288;

// The status with which a thread's end is reported when its record is released.
inline constexpr Status kThreadCollected = -1;

struct uthread : NorveNode {
  vuro_thread_t tidV = 0;
  uint32_t tidA = 0;  // 0 for the main thread
  uprocess* proc = nullptr;
  bool listener = false;  // serves the application's listener, and so must never wait for a reverse call
  std::atomic<bool> done = false;
  uint32_t futex = 0;      // announced to the driver
  vuro_sem_t start_sem{};  // raised once the record is on the list

  // The main thread has neither a stack nor priorities of its own.
  std::unique_ptr<void, HeapDeleter<rpc_stack_free>> stack;
  uint32_t stack_size = 0;
  RpcPtr<uint32_t> group_prio;  // its priority in each thread group
  uint32_t group = 0;

  getmsg_record msg{};
  local_buffer lbuf{};
  invoke_thread_ctx ctx{};

  uint32_t& priority_in(uint32_t in_group) const { return group_prio.get()[in_group]; }
};

// The application thread that needs a dispatcher thread.
struct ThreadRequest {
  uint32_t tidA = 0;
  uint32_t pidA = 0;
  uint32_t group = 0;
  bool listener = false;
};

// Starts a thread with the process's defaults. A failure leaves nothing behind.
Status kandrel_uthread_create(uprocess& process, const ThreadRequest& request);

// The dispatcher loop, on the thread itself. Answers 0 when it was told to stop between two calls.
Status kandrel_uthread_dispatch(uthread& thread);

// Tells the thread to stop and wakes it. The caller holds the process mutex.
void kandrel_thread_exit_locked(uthread& thread);

// Stops the thread, waits for it unless it is the caller, and releases its record.
void kandrel_uthread_destroy(uthread& thread);

// Destroys the threads that have been told to stop, unless `self` is one of them.
void kandrel_threads_cleanup_dead(uprocess& process, const uthread& self);

// Answers the RTOS's result; `info` is untouched on failure.
int kandrel_thread_get_info(vuro_thread_t thread, thread_info& info);

// The ways in which the engine answers a call. The cookie is the thread.
void kandrel_invoke_response(void* cookie, Status result, void* answer, int32_t flag);
Status kandrel_invoke_early_response(void* cookie, Status result);
Status kandrel_invoke_complete_signal(void* cookie, uint64_t ctx, int32_t flag);
Status kandrel_invoke_update_poll_mem(void* cookie, Status result, void* answer, uint64_t wake_time,
                                      int32_t flag);

}  // namespace kandrel
