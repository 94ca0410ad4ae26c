// The invocation engine, the platform library "kandrel_invoke": it takes one message of the invocation-queue
// driver to its module and answers it, keeping the data cache coherent with the application processor.
//
// Each dispatcher thread has a context of its own and runs its calls alone. What the threads share is the
// process's invocation state (invoke_process.h).
#pragma once

#include <array>
#include <cstdint>

#include "platform/base/status.h"
#include "platform/kandrel_invoke/invoke_process.h"
#include "platform/platform_libs/platform_libs.h"
#include "port/drivers/invocation.h"

namespace kandrel {

platform_lib_desc* _pl_kandrel_invoke();

// A thread's local buffer, in which the driver describes a call. The thread owns it and clears it after each.
struct local_buffer {
  void* invoke_buf = nullptr;
  uint32_t invoke_buf_size = 0;  // bytes that the driver wrote
  uint32_t capacity = 0;
  uint16_t static_slots = 0;
  int16_t static_ranges = 0;  // slots in use
};

// The flag of a final answer says whether it is the first that the caller gets.
inline constexpr int32_t kFirstAnswer = 1;
inline constexpr int32_t kSecondAnswer = 0;

// How a thread's answers reach the driver. Only `response` is required. `answer` is the thread's copy of the
// argument header, or null.
struct answer_callbacks {
  void (*response)(void* cookie, Status result, void* answer, int32_t flag) = nullptr;
  Status (*early_response)(void* cookie, Status result) = nullptr;
  Status (*complete_signal)(void* cookie, uint64_t context_id, int32_t flag) = nullptr;
  Status (*update_poll_mem)(void* cookie, Status result, void* answer, uint64_t early_wake_us,
                            int32_t flag) = nullptr;
};

// What a process dump shows of a thread's latest call. The shell never reads it.
struct last_call_record {
  enum class Answer : uint8_t { kFinal = 0, kPollMemory = 5 };

  uint32_t sc = 0;
  int32_t hdr_pages = 0;
  int32_t nPages = 0;
  uint32_t smq_total_size = 0;
  std::array<uint8_t, 200> hdr_snapshot{};
  Answer answer_state = Answer::kFinal;
  Status result = OBU_SUCCESS;  // the module's
  Status error = OBU_SUCCESS;   // the engine's own
};

struct invoke_thread_ctx {
  kandrel_invoke_process* process = nullptr;
  answer_callbacks callbacks;
  void* cookie = nullptr;
  bool early_capable = false;  // the application processor has said that it takes early answers
  uint8_t* hdr_copy = nullptr;
  uint32_t hdr_copy_capacity = 0;
  last_call_record last_call;
};

// Sets up an unused context. It takes the first header buffer from the stack-pool heap, whose growth is a
// reverse call: the small calls that serve one must never have to allocate there.
void kandrel_invoke_thread_init(kandrel_invoke_process* process, invoke_thread_ctx& ctx,
                                const answer_callbacks& callbacks, void* cookie);

// Harmless for a context that is unused or already released.
void kandrel_invoke_thread_deinit(invoke_thread_ctx& ctx);

// Runs one call. Every outcome leaves as exactly one final answer.
void kandrel_invoke_dispatch(invoke_thread_ctx& ctx, const smq_invoke_msg& message, const hdr_buf& header,
                             const local_buffer& lbuf);

}  // namespace kandrel
