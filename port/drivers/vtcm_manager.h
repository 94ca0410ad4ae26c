// The manager of VTCM and the matrix coprocessor. It grants, queues and preempts; the process learns of a
// late grant through the request's own message queue, and gets commands through its callback queue.
#pragma once

#include <kandrel/compute_resource.h>

#include <cstddef>
#include <cstdint>

namespace kandrel::port {

inline constexpr char kVtcmManagerDevice[] = "/dev/vtcmmgr";

// With their words; `&` marks the address of an answer. A queue name is 8 characters, sent as a uint64_t.
enum class VtcmMethod : uint32_t {
  kQueryTotal = 256,      // &page size, &page count
  kQueryFree = 257,       // &block size, &largest page size, &page count
  kReserve = 263,         // time-out, attributes, &address, 0, &context, 0, &size, 0, &page size
  kWithdraw = 264,        // address of the queue name, 0, &granted meanwhile, 0, &status
  kConfirm = 265,         // queue name, 0, &status, 0
  kRelease = 266,         // context
  kRegisterQueue = 267,   // &name of the callback queue
  kAcquireCached = 272,   // context, 0, &queue name or 0, &status, &time-out or 0, may be disturbed
  kReleaseCached = 273,   // context
  kQueryLayout = 274,     // application, &total size, &total start, &free size, &free start, &partial tail
  kIsWanted = 275,        // context
  kQueryIds = 276,        // &lowest context id, &spacing of ids
  kSetDebug = 277,        // enable
  kMap = 279,             // context, start of a reserved range, &address
  kSetPriority = 282,     // context, priority
  kReportFailure = 284,   //
  kLock = 285,            // context, 0, &time-out or 0, &queue name, busy page or 0, its frame or 0
  kUnlock = 286,          // context, 0
  kBackupDone = 288,      // context, region address, region size
  kBackupFailed = 289,    // the same
  kRestoreDone = 297,     // context
  kPreemptionDone = 298,  // context
  kPlainLock = 299,       // context, 0
  kPlainUnlock = 300,     // context, 0
  kRetry = 303,           // queue name
  kYieldCached = 311,     // as kAcquireCached
  kSetEngine = 312,       // context, handle
};

// The answers that put a request in a queue. The last two ask for a kRetry: at its time-out, or at once.
inline constexpr int32_t kVtcmQueued = 5;
inline constexpr int32_t kVtcmQueuedRetryLater = 22;
inline constexpr int32_t kVtcmQueuedRetryNow = 23;

// The answers of kIsWanted.
inline constexpr int32_t kVtcmWanted = 1;
inline constexpr int32_t kVtcmNotWanted = 2;

inline constexpr uint32_t kMaxComputeContexts = 512;

enum class VtcmCommand : uint8_t { kRelease = 1, kPreempt = 2, kBackUp = 3, kRestore = 4 };

struct vtcm_callback_message {
  VtcmCommand command;
  uint32_t context;
  uint32_t region_address;  // as the context sees it
  union {
    uint32_t region_size;
    uint32_t timeout_us;  // kPreempt
  };
  union {
    uint32_t vtcm_address;  // where the DMA engine finds the region
    uint32_t busy_frame;    // kPreempt
  };
};
static_assert(offsetof(vtcm_callback_message, context) == 4 && sizeof(vtcm_callback_message) == 20);

static_assert(offsetof(compute_resource_attr, rud) == 20 &&
              offsetof(compute_resource_attr, granted_size) == 32 &&
              offsetof(compute_resource_attr, profiling_buffer) == 52 &&
              sizeof(compute_resource_attr) == 64 && sizeof(compute_resource_attr_extended) == 160);

// VTCM pages come in powers of 4. This is the smallest that holds `size`.
constexpr uint64_t power_of_4_from(uint32_t size) {
  uint64_t power = 1;
  while (power < size) power *= 4;
  return power;
}

}  // namespace kandrel::port
