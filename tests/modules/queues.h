// The module "queues" makes the calls of <kandrel/dspqueue.h> on the one queue that it has imported.
#pragma once

#include <cstdint>

enum QueuesMethod : uint32_t {
  kQueuesImport = 2,     // u64 id, QueuesCallback
  kQueuesClose,          //
  kQueuesWrite,          // u32 time-out, in buffers, in message
  kQueuesRead,           // u32 time-out, out buffers, out message, out u32 message length
  kQueuesPeek,           // u32 time-out, out u32 flags, out u32 message length
  kQueuesStat,           // u32 statistic, out u64
  kQueuesAwaitCallback,  // answers what the callback's action did
  kQueuesEcho,           // u32 count: sends that many requests back, with blocking calls
  kQueuesDrain,          // u32 count: reads that many
  kQueuesWriteWakeup,    // u32 delay in microseconds, u32 flags: an early wakeup, without blocking
  kQueuesServeHolding,   // in handle: answers each request that has buffers with its read's result as a u32
                         // message, and ends at one without, all while the call holds the handle
  kQueuesMapHandle,      // in handle, i32 its fd, u32 length: maps it with ZEB_mmap2, out u32 address
  kQueuesUnmap,          // u32 address, u32 length: ZEB_munmap2
  kQueuesReadMemory,     // u32 address, out bytes: copies what lies there
  kQueuesWriteFailing,   // i32 fd: writes a packet without buffers, then packets of a DEREF of the fd, 62
                         // buffers of it that change no reference, and unknown fd 99, until a request comes,
                         // which it consumes; answers 0 when each of those failed with 0x80000448, else the
                         // first other result
  kQueuesFailingOn,      // u64 queue id, i32 fd, u32 buffer flags, u32 count: imports that queue for itself,
                         // writes that many packets of a buffer of the fd with those flags, 62 buffers of it
                         // that change no reference, and unknown fd 99, and closes the queue; answers 0 when
                         // each failed with 0x80000448, or with 0x8000040d for a DEREF that no REF allowed,
                         // else the first other result
};

// The time-out that chooses the _noblock call.
inline constexpr uint32_t kQueuesNoBlock = UINT32_MAX - 1;

enum QueuesCallback : uint32_t {
  kNoCallback,
  kCallbackReports,
  kCallbackCloses,
  kCallbackEchoes,
  kCallbackClosesOther,  // for two queues: once both callbacks run, each closes the other's queue
};
