// What the compute-resource client needs of the processor and of Vuro beyond the calls that everybody has.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "port/vuro.h"

namespace kandrel::port {

struct alignas(32) dma_descriptor {
  static constexpr uint32_t kLengthMask = (1U << 24) - 1;
  static constexpr uint32_t kFromVtcm = 1U << 28;
  static constexpr uint32_t kToVtcm = 1U << 29;
  static constexpr uint32_t kDone = 1U << 31;  // set by the engine

  uint32_t next;
  std::atomic<uint32_t> control;
  uint32_t source;
  uint32_t destination;
};
static_assert(offsetof(dma_descriptor, control) == 4 && offsetof(dma_descriptor, destination) == 12);

void start_dma(dma_descriptor& descriptor);

// Starts to fetch a function's first bytes into the L2 cache.
template <typename Function>
void prefetch_code(Function* function, size_t size) {
  for (size_t offset = 0; offset < size; offset += VURO_CACHE_LINE_SIZE) {
    __builtin_prefetch(reinterpret_cast<const char*>(function) + offset, 0, 2);
  }
}

// The page frame of the process's one critical-section page, which is a zeroed page of the shell's image.
uint32_t critical_section_frame(void* page);

// The thread event that marks the end of a critical section on that page.
inline constexpr uint32_t kSectionEndEvent = 0x40;

}  // namespace kandrel::port

// Answers VURO_OK, VURO_ETIMEDOUT, or VURO_EINVALID for an unknown event.
extern "C" int vuro_thread_wait_event(vuro_thread_t thread, uint32_t event, uint64_t timeout_us);
