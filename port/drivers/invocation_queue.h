// The invocation-queue driver: every remote call arrives through it, and every answer leaves through it.
//
// Below, "thread" is the RTOS id of a dispatcher thread and "tidA" the id of an application thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/drivers/invocation.h"

namespace kandrel {

inline constexpr char kInvocationQueueDevice[] = "/dev/kandrel-pyt";

// With their arguments, in order.
enum class QueueMethod : uint32_t {
  // main thread, char name[kProcessNameSize] (out), its futex word*, thread_info*, uint32_t heaps[3] (user,
  // rpc,
  // stack pool), announce word*, hlos_pid* (out)
  kProcessInit = 0x100,
  kThreadInit = 0x101,    // thread, tidA, its futex word*, thread_info*
  kWakeThread = 0x102,    // thread; its wait ends without a message
  kRespond = 0x103,       // thread, result, the copy of the whole argument header or null, flag
  kRequeue = 0x104,       // thread; the message that it holds is for another
  kThreadStatus = 0x105,  // tidA, the outcome of creating its thread
  kAddPages = 0x106,      // pool, u64 physical address, length
  kRemovePages = 0x108,   // pool, u64 physical address, length
  kThreadExit = 0x109,    // thread, status
  kProcessExit = 0x10a,
  kThreadsExit = 0x10f,     // kThreadsExitMode
  kListenerUsable = 0x111,  // answers 0 while reverse calls can be served
  kEarlyResponse = 0x113,   // thread, result
  kEarlySignal = 0x114,     // thread, wake time
  kCompleteSignal = 0x115,  // u64 ctx, flag
  kDispatchError = 0x118,   // thread, error
  kException = 0x119,
  kEnableNotifications = 0x11a,
  // address wanted or 0, length, protection, flags, pool, u64 physical address, uint32_t* address (out)
  kRemoteMap = 0x11b,
  kRemoteUnmap = 0x11c,    // address, length, flags
  kRemoteProtect = 0x11d,  // address, length, protection
  // thread, getmsg_record*, local buffer, its capacity, retry flag. Blocks. Answers 0 or OBU_EDELIVERED (with
  // a
  // message if `valid` is set), OBU_ESMALLBUF or OBU_EEXITING.
  kGetMessage = 0x11f,
  kUpdatePollMemory = 0x120,  // thread, result, the header copy as for kRespond, u64 early-wake time, flag
};

inline constexpr size_t kProcessNameSize = 256;
inline constexpr uint32_t kThreadsExitMode = 3;

struct thread_info {
  uint32_t priority;
  uint32_t group;
  uint32_t stack_address;
  uint32_t stack_size;
  char name[16];
};
static_assert(sizeof(thread_info) == 32);

}  // namespace kandrel
