// The mapping log: the page regions of the latest calls, kept for process dumps.
//
// The process object makes it before the dispatcher threads start and frees it after they have gone. They
// write to it without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kandrel_invoke/memory_object.h"

namespace kandrel {

struct iregion_log_entry {
  uint32_t sc;
  uint32_t handle;
  uint32_t tid;
  uint32_t pid;
  kandrel_mem_region region;
};

struct iregion_log_buffer {
  static constexpr uint32_t kEntries = 64;

  std::atomic<uint32_t> next;
  iregion_log_entry entries[kEntries];
};
static_assert(sizeof(iregion_log_entry) == 144 && sizeof(iregion_log_buffer) == 9224);

// Null while there is no log.
extern constinit iregion_log_buffer* iregion_log;

Status kandrel_mem_iregion_log_alloc();
void kandrel_mem_iregion_log_free();

// One entry for each region of an object that only the caller uses.
void kandrel_mem_update_iregion_log(const kandrel_mem& mem, uint32_t sc, uint32_t handle, uint32_t pid,
                                    uint32_t tid);

}  // namespace kandrel
