#include "platform/kandrel_heap/src/quarantine.h"

#include <atomic>
#include <bit>
#include <memory>

#include "platform/base/log.h"
#include "platform/base/thread.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/src/bins.h"
#include "platform/kandrel_heap/src/crc30.h"
#include "platform/kandrel_heap/src/heap_lock.h"
#include "platform/kandrel_heap/src/quarantine_report.h"
#include "platform/kandrel_heap/src/registry.h"
#include "platform/kandrel_heap/src/task_stats.h"

namespace kandrel::heap {
namespace {

constexpr uint32_t uaf_heap_cnt = 8;
constexpr uint32_t kSealedFrom = kBlockHeaderSize + sizeof(uint32_t);

constexpr uint32_t kVerify = 1;  // the monitor's signal values
constexpr uint32_t kRelease = 2;

constexpr uint32_t kMonitorStackSize = 4096;
constexpr uint32_t kMonitorStackAlignment = 8;
constexpr uint16_t kMonitorPriority = 192;

struct uaf_quarantine_entry {
  Block* first = nullptr;  // the oldest
  Block* last = nullptr;
  mem_heap_type* heap = nullptr;
  uint32_t bytes = 0;
  uint32_t count = 0;       // kept only under a length limit
  uint32_t insertions = 0;  // since the monitor was last asked to verify
  bool paused = false;
  bool release_pending = false;

  std::atomic<bool> running = false;
  vuro_thread_t monitor = 0;
  void* monitor_stack = nullptr;
  vuro_signal_t signal{};
};
using Entry = uaf_quarantine_entry;

constinit uint32_t uaf_mask = 0;  // the slots that are taken; under `global_lock`
constinit Entry uaf_quarantine_htable[uaf_heap_cnt];
constinit std::atomic<bool> crc_failure = false;

uint32_t uaf_get_heap_id_port(const mem_heap_type* heap) {
  uaf_require(heap != nullptr, UafError::kNoHeap);
  uaf_require(has_quarantine(*heap), UafError::kNotRegistered);
  const uint32_t slot = heap->uaf_index >> 1;
  uaf_require(slot < uaf_heap_cnt, UafError::kSlotOutOfRange);
  return slot;
}

Entry& entry_of(const mem_heap_type* heap) {
  Entry& entry = uaf_quarantine_htable[uaf_get_heap_id_port(heap)];
  uaf_require(entry.heap == heap, UafError::kNotRegistered);
  return entry;
}

// The link takes the place of the owner's task and instance.
Block*& next_of(Block& block) { return block.links.prevPtr; }

uint32_t& seal_of(Block& block) { return *static_cast<uint32_t*>(block.payload()); }

uint32_t crc_of(const Block& block) {
  const uint32_t length = block.forw_offset - kSealedFrom;
  uaf_require(length <= kCrc30Mask, UafError::kBlockTooLarge);
  uaf_require(length != 0, UafError::kBlockTooSmall);
  return crc_30_step(kCrc30Start, {pointer_to<const uint8_t>(block.address() + kSealedFrom), length});
}

// The header is outside the seal, but says how far that reaches and where the list goes on.
void require_sound_header(const Entry& entry, const Block& block) {
  uaf_require(starts_in_section(*entry.heap, block) && used_guard_holds(*entry.heap, block),
              UafError::kDamagedBlock);
}

bool seal_holds(const Entry& entry, Block& block) {
  require_sound_header(entry, block);
  return crc_of(block) == (seal_of(block) & kCrc30Mask);
}

[[noreturn]] void report_use_after_free(const Entry& entry, const Block& block) {
  const mem_heap_type& heap = *entry.heap;
  wosk_get_uaf_blocks(heap, block, UafDumpStep::kOpen);
  for (Block* other = entry.first; other != nullptr; other = next_of(*other)) {
    if (other != &block && !seal_holds(entry, *other)) wosk_get_uaf_blocks(heap, *other, UafDumpStep::kAdd);
  }
  wosk_get_uaf_blocks(heap, block, UafDumpStep::kAddAndClose);
  LOG_FATAL("UAF_FATAL : \"Use after free detected!!\"x1: 0x%x x2: 0x%x x3: 0x%x", block.address(),
            address_of(&entry), address_of(&heap));
  raise_heap_exception();
}

void uaf_poison_trap_check(const Entry& entry, Block& block) {
  if (seal_holds(entry, block)) return;
  if (!crc_failure.exchange(true)) report_use_after_free(entry, block);
  wosk_get_uaf_blocks(*entry.heap, block, UafDumpStep::kAdd);
}

void uaf_verify_all_ql_nodes(const Entry& entry) {
  const HeapLock lock(*entry.heap);
  for (Block* block = entry.first; block != nullptr; block = next_of(*block)) {
    uaf_poison_trap_check(entry, *block);
  }
}

// Really frees the oldest block, after a last check.
void uaf_remove_single(Entry& entry) {
  Block& block = *entry.first;
  uaf_poison_trap_check(entry, block);
  entry.first = std::exchange(next_of(block), nullptr);
  uaf_require((entry.first == nullptr) == (entry.last == &block), UafError::kInconsistentList);
  if (entry.first == nullptr) entry.last = nullptr;
  entry.bytes -= block.forw_offset;
  if (entry.count != 0) --entry.count;

  entry.paused = true;
  mem_free(entry.heap, block.payload());
  entry.paused = false;
}

uint32_t size_limit(const mem_heap_type& heap) {
  constexpr uint32_t kRounding = 100;
  return heap.uaf_qsizelim != 0 ? heap.uaf_qsizelim : heap.total_bytes / kRounding * kRounding;
}

// Goes one block further than the limits ask for. Without a length limit it empties the quarantine.
void uaf_dump_node_from_list(Entry& entry) {
  mem_heap_type& heap = *entry.heap;
  const HeapLock lock(heap);
  entry.release_pending = false;
  const uint32_t byte_limit = size_limit(heap);
  bool within_limits = false;
  while (entry.first != nullptr && !within_limits) {
    within_limits = heap.uaf_qlenlim != 0 && entry.count <= heap.uaf_qlenlim && entry.bytes < byte_limit;
    uaf_remove_single(entry);
  }
}

// The values that were signalled; the end of a period counts as kVerify. They are cleared before the work
// begins, so that no later request is lost.
uint32_t next_requests(Entry& entry) {
  uint32_t values = 0;
  if (const uint32_t period = entry.heap->uaf_qtritime; period != 0) {
    vuro_signal_wait_timed(&entry.signal, kVerify | kRelease, &values, period);
  } else {
    values = vuro_signal_wait(&entry.signal, kVerify | kRelease);
  }
  vuro_signal_clear(&entry.signal, values);
  return values != 0 ? values : kVerify;
}

void uaf_monitor_thread_run(void* argument) {
  Entry& entry = *static_cast<Entry*>(argument);
  while (entry.running) {
    const uint32_t requests = next_requests(entry);
    TRACE_LOW("%s %d signal %u ", __func__, __LINE__, requests);
    if ((requests & kRelease) != 0) {
      uaf_dump_node_from_list(entry);
      TRACE_LOW("%s %d Removal done ", __func__, __LINE__);
    }
    if ((requests & kVerify) != 0) {
      uaf_verify_all_ql_nodes(entry);
      TRACE_LOW("%s %d Verification done ", __func__, __LINE__);
    }
  }
}

void uaf_monitor_thread_init(Entry& entry) {
  StackPoolPtr<void> stack(__wrap_memalign(kMonitorStackAlignment, kMonitorStackSize));
  if (stack == nullptr) return;
  const ThreadOptions options = {"UAF MONITORING THREAD", kMonitorPriority, stack.get(), kMonitorStackSize};
  entry.running = true;
  if (start_thread(entry.monitor, options, uaf_monitor_thread_run, &entry) != VURO_OK) {
    entry.running = false;
    return;
  }
  entry.monitor_stack = stack.release();
  LOG_HIGH("%s %d uaf_monitor_thread_init Initialized ", __func__, __LINE__);
}

void stop_monitor(Entry& entry) {
  if (!entry.running.exchange(false)) return;
  vuro_signal_set(&entry.signal, kVerify);
  vuro_thread_join(entry.monitor, nullptr);
  vuro_signal_destroy(&entry.signal);
  __wrap_free(entry.monitor_stack);
}

void uaf_add_heap(mem_heap_type* heap) {
  Entry& entry = uaf_quarantine_htable[uaf_get_heap_id_port(heap)];
  entry.heap = heap;
  if (heap->uaf_qtrilen != 0 || heap->uaf_qtritime != 0) uaf_monitor_thread_init(entry);
}

uint32_t uaf_remove_heap(mem_heap_type* heap) {
  Entry& entry = entry_of(heap);
  stop_monitor(entry);
  const HeapLock lock(*heap);
  while (entry.first != nullptr) uaf_remove_single(entry);
  std::construct_at(&entry);
  return uaf_get_heap_id_port(heap);
}

bool take_slot(mem_heap_type& heap) {
  const std::lock_guard guard(global_lock);
  const uint32_t slot = std::countr_one(uaf_mask);
  if (slot >= uaf_heap_cnt) return false;
  uaf_mask |= 1U << slot;
  heap.uaf_index = static_cast<uint8_t>(slot << 1 | kUafRegistered);
  return true;
}

bool may_keep(const mem_heap_type& heap, uint32_t size) {
  const uint32_t largest = heap.uaf_blkszmax != 0 ? heap.uaf_blkszmax : size_limit(heap);
  return size > kSealedFrom && size >= heap.uaf_blkszmin && size <= largest;
}

// The block's task is credited now, while the header still names it.
void seal_and_append(Entry& entry, Block& block) {
  memheap_updatestats(*entry.heap, block.used_size(), Charge::kRelease, block.owner.task_index);
  next_of(block) = nullptr;
  seal_of(block) = (seal_of(block) & ~kCrc30Mask) | crc_of(block);
  (entry.last != nullptr ? next_of(*entry.last) : entry.first) = &block;
  entry.last = &block;
  entry.bytes += block.forw_offset;
}

void wake_monitor_if_due(Entry& entry, const char* caller) {
  const mem_heap_type& heap = *entry.heap;
  if (heap.uaf_qtrilen != 0 && ++entry.insertions == heap.uaf_qtrilen) {
    entry.insertions = 0;
    TRACE_LOW("%s %d Signalling the UAF Monitor thread to verify node from the list", caller, __LINE__);
    vuro_signal_set(&entry.signal, kVerify);
  }
  const bool too_many = heap.uaf_qlenlim != 0 && ++entry.count >= heap.uaf_qlenlim;
  const bool too_large = heap.uaf_qsizelim != 0 && entry.bytes >= heap.uaf_qsizelim;
  // A request that is pending covers this block too: the release has yet to take the heap's lock.
  if ((too_many || too_large) && !std::exchange(entry.release_pending, true)) {
    LOG_HIGH("%s %d Signalling the UAF Monitor thread to remove node from the list", caller, __LINE__);
    vuro_signal_set(&entry.signal, kRelease);
  }
}

}  // namespace

Registration mem_enable_uaf(mem_heap_type* heap) {
  if ((heap->debug_flags & kDebugDetectUaf) == 0) return Registration::kRefused;
  require(is_set_up(*heap), kHeapIs,
          "(heap_ptr->magic_num) && (heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index])", heap);
  // No free may see the heap registered before its entry is ready. `global_lock` cannot see to that: the
  // monitor's stack is an aligned allocation, which takes it.
  const HeapLock lock(*heap);
  if (has_quarantine(*heap)) return Registration::kDoneBefore;
  if (!take_slot(*heap)) return Registration::kRefused;
  uaf_add_heap(heap);
  return Registration::kDone;
}

void end_quarantine(mem_heap_type& heap) {
  require(is_set_up(heap), kHeapIs,
          "((heap_ptr->magic_num) && (heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index]))", &heap);
  const uint32_t slot = uaf_remove_heap(&heap);
  const std::lock_guard guard(global_lock);
  heap.uaf_index = 0;
  uaf_mask &= ~(1U << slot);
}

bool uaf_try_add_node(mem_heap_type* heap) { return !entry_of(heap).paused; }
void uaf_pause_quarantine(mem_heap_type* heap) { entry_of(heap).paused = true; }
void uaf_resume_quarantine(mem_heap_type* heap) { entry_of(heap).paused = false; }

void require_not_quarantined(mem_heap_type& heap, const Block& block) {
  for (Block* kept = entry_of(&heap).first; kept != nullptr; kept = next_of(*kept)) {
    require(kept != &block, kHeapIs, "!quarantined(theBlock)", &heap, {"theBlock", &block});
  }
}

bool uaf_add_node_to_quarantine(mem_heap_type* heap, Block* block) {
  Entry& entry = entry_of(heap);
  TRACE_HIGH("%s %d qtrilen %u, qsizelim: %u, blkszmax: %u, blkszmin: %u, qlenlim: %u, qtritime: %u",
             __func__, __LINE__, heap->uaf_qtrilen, heap->uaf_qsizelim, heap->uaf_blkszmax,
             heap->uaf_blkszmin, heap->uaf_qlenlim, heap->uaf_qtritime);
  uaf_require(block != nullptr, UafError::kNoBlock);
  require_not_quarantined(*heap, *block);
  if (!may_keep(*heap, block->forw_offset)) return false;
  seal_and_append(entry, *block);
  wake_monitor_if_due(entry, __func__);
  return true;
}

bool uaf_remove_node_from_quarantine(mem_heap_type* heap, uint32_t size) {
  Entry& entry = entry_of(heap);
  uaf_require((entry.first == nullptr) == (entry.last == nullptr), UafError::kInconsistentList);
  if (entry.first == nullptr) return false;
  while (entry.first != nullptr && findLargestBlockSize(*heap) < size) uaf_remove_single(entry);
  return true;
}

}  // namespace kandrel::heap
