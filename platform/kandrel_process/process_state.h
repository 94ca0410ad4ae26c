// The few facts about the process that every component may ask for: whether it runs, and its attributes.
//
// The process object drives them. They live apart from it because the panic check, the log and the heaps ask
// before it exists and after it is gone. Any thread may read; nothing here takes a lock.
#pragma once

#include <kandrel/process.h>

#include <atomic>
#include <cstdint>

#include "platform/base/status.h"

namespace kandrel {

// The process object has been made, and has been destroyed.
void mark_process_created();
void mark_process_destroyed();

// Returns true for the one call that takes a running process to exiting.
bool mark_process_exiting();

// True without a process object, once the process is exiting, and for a `code` that says so.
bool is_process_exiting(Status code = OBU_SUCCESS);

// The attribute word that the application chose; 0 until it has been read.
extern constinit std::atomic<uint32_t> kandrel_process_mode;

// Its single bits.
enum class ProcessMode : uint32_t {
  kCritical = 1U << 0,
  kWaitForDebugger = 1U << 1,
  kBufferCrcs = 1U << 2,
  kUnsigned = 1U << 3,
  kAdaptiveQos = 1U << 4,
  kSystem = 1U << 5,
  kPrivileged = 1U << 6,
  kCallTiming = 1U << 10,
  kMappingLog = 1U << 11,
  kTrace = 1U << 12,
  kDebugLogging = 1U << 13,
  kUseAfterFreeDetection = 1U << 16,
  kSystemUnsigned = 1U << 17,
  kLogPackets = 1U << 18,
  kStatusReserved = 1U << 30,
  kTopBit = 1U << 31,  // cancels kWaitForDebugger and kStatusReserved
};

inline bool process_mode_has(ProcessMode bit) {
  return (kandrel_process_mode.load(std::memory_order_relaxed) & static_cast<uint32_t>(bit)) != 0;
}

// How many callers up the heaps look for the owner of a block. Its lowest bit is also kDebugLogging.
inline uint32_t heap_caller_level() { return kandrel_process_mode >> 13 & 7; }

// Stores the attribute word, and the type of protection domain that follows from it.
void set_process_mode(uint32_t mode);

bool kandrel_get_status_reserved_bit();

}  // namespace kandrel
