// The shell's records of its packet queues, and what their calls share.
//
// The table lock, and a side's wait lock, each come before a queue's lock. No thread makes a reverse call
// while it holds a queue's lock, so a service may call the queue while it answers one. Destroying a queue and
// closing the interface, too, give a pending fd's pages back only once they have let go of the table lock.
// The application can change the shared memory at any moment, so addresses come only from the layout that was
// checked when the queue was created.
#pragma once

#include <array>

#include "platform/base/bounds.h"
#include "platform/base/mutex.h"
#include "platform/base/time.h"
#include "platform/dspsignal/checks.h"
#include "platform/dspsignal/dspsignal.h"
#include "platform/kandrel_heap/heap.h"
#include "port/apps/dspqueue.h"

#define TRACE_QUEUE(name, format, ...) \
  TRACE_MEDIUM("%s: %llu: " format, name, ::kandrel::now_us() __VA_OPT__(, ) __VA_ARGS__)

namespace kandrel {

inline constexpr uint32_t DSPQUEUE_PROCESS_MAGIC = 0xFFEE1234;
inline constexpr uint32_t DSPQUEUE_DSP_MAGIC = 0x1742FADE;

struct QueueTable {
  uint32_t magic = DSPQUEUE_PROCESS_MAGIC;
  Mutex lock;
  uint32_t num_queues = 0;
  uint32_t max_queue = 0;
  std::array<dspqueue_record*, DSPQUEUE_MAX_PROCESS_QUEUES> queues{};
  dspqueue_process_state* state = nullptr;  // stays while there is a queue
  int32_t state_fd = 0;
  vuro_signal_t event{};  // what the application's wait_signal waits for
};

// Null until the library has started.
extern constinit QueueTable* process_queues;

// Where the reader, or the writer, waits for the application.
struct WaitSide {
  bool cancelled() const { return (vuro_signal_get(&signal) & SIGNAL_BIT_CANCEL) != 0; }

  QueueSignal number;
  Mutex lock;                        // held for a whole blocking call
  vuro_signal_t signal{};            // with the signal driver, only its cancel bit counts
  uint32_t seen_count = 0;           // the application's counter in the process state
  dspqueue_position* own = nullptr;  // has the waiting word
};

// The part of a buffer that a packet names, and what is to be done to its cache lines.
struct Extent {
  uint32_t address = 0;
  uint32_t size = 0;
  bool clean = false;
  bool invalidate = false;
};

}  // namespace kandrel

struct dspqueue_record {
  uint32_t magic = kandrel::DSPQUEUE_DSP_MAGIC;
  uint32_t id = 0;
  kandrel::QueueTable* owner = nullptr;
  int32_t user_queue_fd = 0;
  kandrel::MutableBytes memory;
  kandrel::SharedRing request;
  kandrel::SharedRing response;
  uint32_t queue_count = 0;
  bool signals_only_waiters = false;
  bool uses_dspsignal = false;

  std::atomic<bool> imported = false;  // once it is clear, the record may be freed
  std::atomic<bool> closing = false;
  std::atomic<uint32_t> blocking_calls = 0;
  dspqueue_callback packet_callback = nullptr;
  dspqueue_callback error_callback = nullptr;
  void* callback_context = nullptr;
  vuro_thread_t callback_thread = 0;
  kandrel::StackPoolPtr<void> callback_thread_stack;

  kandrel::WaitSide reading{kandrel::DSPQUEUE_SIGNAL_REQ_PACKET};
  kandrel::WaitSide writing{kandrel::DSPQUEUE_SIGNAL_RESP_SPACE};

  kandrel::Mutex lock;  // guards all that follows, and each side's `seen_count`
  uint32_t read_count = 0;
  uint32_t write_count = 0;  // also the next packet's sequence number
  uint64_t wakeup_wait_us = 0;
  uint32_t wakeup_misses = 0;
  std::array<kandrel::Extent, DSPQUEUE_MAX_BUFFERS> extents;
};

namespace kandrel {

inline void maintain_cache(const volatile void* start, size_t size, vuro_cache_op_t operation) {
  vuro_mem_cache_clean(address_of(start), size, operation, VURO_CACHE_DATA);
}

// A word that the application writes.
inline uint32_t load_fresh(const std::atomic<uint32_t>& word) {
  maintain_cache(&word, sizeof word, VURO_CACHE_INVALIDATE);
  return word;
}

// A word that the application reads.
inline void store_visibly(std::atomic<uint32_t>& word, uint32_t value) {
  word = value;
  maintain_cache(&word, sizeof word, VURO_CACHE_CLEAN);
}

// Yields the result of a read, a peek or a write, after its last trace line.
inline Status completed(const char* call, const dspqueue_record* queue, Status status) {
  TRACE_QUEUE(call, "Queue %p complete, error 0x%x", queue, status);
  return status;
}

// Checks the header at the start of `queue.memory`, and keeps its layout and flags.
Status adopt_header(dspqueue_record& queue, uint32_t count);

// The header's count as it is now.
uint32_t count_in_memory(const dspqueue_record& queue);

// With the table lock held. An id that names no queue of this process, or a stale one, fails with `refusal`.
Status check_queue_id(uint64_t queue_id, Status refusal);
Status find_queue(QueueTable& table, uint64_t queue_id, Status refusal, dspqueue_record*& queue);
Status check_not_stale(const dspqueue_record& queue, Status refusal);

}  // namespace kandrel
