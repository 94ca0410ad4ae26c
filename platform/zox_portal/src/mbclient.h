// The mailbox client sends driver calls to a server over a pipe. A thread of its own receives the replies,
// and lets the server read and write the memory behind the calls' pointers.
//
// Any number of threads may have a call in flight. The lock guards the waiters only, and is never held across
// a write or a wait. Starts, suspends and the destruction must not overlap.
#pragma once

#include "platform/base/list.h"
#include "platform/zox_portal/src/mbclient_messages.h"
#include "platform/zox_portal/src/mbpipe.h"

namespace kandrel {

// A caller that waits for its reply. Its address is the request's cookie.
struct MailboxWaiter : NorveNode {
  int32_t result = -1;
  std::atomic<uint32_t> done = 0;
  decltype(mailbox::Reply::data) data{};
};

struct mbclient {
  ~mbclient();  // fails the waiters, ends the receiver, and waits until both have left

  StackPoolPtr<mbpipe> pipe;
  Mutex lock;
  Norve<MailboxWaiter> waiters;
  uint32_t callers = 0;  // the waiters, and those that have been woken but have not left yet
  Condition last_caller_left;
  bool stopping = false;  // from a suspend until the next start

  vuro_thread_t receiver = 0;  // stays set when the receiver ends by itself
  StackPoolPtr<void> receiver_stack;
  char receiver_name[18] = {};
  PipeType type{};

  // Runs on the receiver when that ends for any reason but a suspend.
  void (*exit_hook)(void*) = nullptr;
  void* exit_context = nullptr;
};

// Opens the queue that the server keeps for this process, and starts the receiver.
[[nodiscard]] Status mbclient_create(uint32_t process, void (*exit_hook)(void*), void* context,
                                     StackPoolPtr<mbclient>& client, PipeType type);

// Takes calls again after a suspend.
[[nodiscard]] Status mbclient_start(mbclient& client, uint32_t process);

// Waits for the reply, and copies as much of its data as fits. The result is VURO_ECANCELLED after a suspend,
// and OBU_ENORECORD when the receiver has ended. Fails only when the request could not be sent.
[[nodiscard]] Status mbclient_invoke(mbclient& client, int32_t handle, uint32_t method,
                                     std::span<const uint32_t> arguments, int32_t& result,
                                     MutableBytes data = {});

// Refuses further calls, and waits until the server has let the receiver go.
void mbclient_suspend(mbclient& client);

}  // namespace kandrel
