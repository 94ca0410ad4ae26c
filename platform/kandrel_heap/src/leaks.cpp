/*
 * Writes raw records of a heap's blocks to dump files, next to a text header. An entry point picks
 * a file name and a Selection, then append_records walks the heap under its lock, a batch at a
 * time, and writes the blocks that the Selection takes. A library's dump takes two calls that
 * share one UnloadDump: the call before the unload notes the file's number and the library's
 * address range, and the call after it needs both. The mode, two bits of `debug_flags`, decides
 * whether the unload and first-instance dumps carry records.
 */
#include "platform/kandrel_heap/src/leaks.h"

#include <algorithm>
#include <span>

#include "platform/base/log.h"
#include "platform/base/scope.h"
#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/src/dump_file.h"
#include "platform/kandrel_heap/src/heap_lock.h"

namespace kandrel::heap {
namespace {

constexpr uint32_t kLeakModeShift = 1;  // in `debug_flags`
// Two bits, so the other flags survive a change of mode: flags 0x09 with mode 2 become 0x0D, and
// (0x0D & 6) >> 1 gives 2 again.
constexpr uint8_t kLeakModeMask = 3 << kLeakModeShift;

constexpr uint32_t kLargestBatch = 1000;
constexpr char kLeakPrefix[] = "wosk_leak_block_info_";

struct Selection {
  bool all_blocks = false;  // otherwise the used blocks from `instance` on that have a caller in `range`
  uint16_t instance = 0;
  AddressRange range;

  bool takes(const Block& block, const BlockDetails& details) const {
    if (all_blocks) return true;
    if (block.owner.instance < instance) return false;
    // Both ends of the range count as inside. A block without recorded callers falls through to
    // false, however wide the range is.
    for (int32_t slot = 0; slot < details.callers; ++slot) {
      const uint32_t caller = details.record.call_stack[slot];
      if (range.low <= caller && caller <= range.high) return true;
    }
    return false;
  }
};

// Carried from one batch to the next, so each batch starts at the block after the last one
// visited.
struct Walk {
  mem_heap_block_iterator_type iterator;
  Selection selection;
  uint32_t position = 0;  // the blocks visited
};

// Walks on until the batch is full, and answers the part that it has filled: none at the heap's end.
std::span<wosk_block_record> wosk_get_block_details(const mem_heap_type& heap,
                                                    std::span<wosk_block_record> batch, Walk& walk) {
  size_t filled = 0;
  Block copy;
  // The room is tested first: stepping the iterator with a full batch would skip a block for good.
  while (filled < batch.size() && mem_heap_block_iterator_next(&walk.iterator, &copy, false)) {
    // `position` also advances for blocks that are not taken, so it numbers them within the walk
    // and not within the file.
    const BlockDetails details = describe_block(heap, *walk.iterator.mBlock, walk.position++);
    if (walk.selection.takes(copy, details)) batch[filled++] = details.record;
  }
  return batch.first(filled);
}

int append_records(mem_heap_type& heap, const char* path, const Selection& selection, uint64_t& total) {
  // Held over all batches, because the iterator keeps a pointer to a block between them.
  const HeapLock lock(heap);
  // The extra one keeps the batch from being empty, which would look like the heap's end. A heap
  // of 2500 blocks, all taken, is written as 1000, 1000 and 500 records, and a fourth, empty batch
  // ends the loop.
  const uint32_t batch_size = std::min(heap.total_blocks + 1, kLargestBatch);
  const RpcPtr<wosk_block_record> buffer(
      static_cast<wosk_block_record*>(rpc_calloc(batch_size, sizeof(wosk_block_record))));
  if (buffer == nullptr) return kNoMemoryForDump;
  const int fd = open_for_records(path);
  if (fd < 0) return kNoDump;
  const ScopeExit close([fd] { libc::close(fd); });

  Walk walk = {.iterator = {&heap, nullptr}, .selection = selection};
  for (;;) {
    const auto records = wosk_get_block_details(heap, {buffer.get(), batch_size}, walk);
    if (records.empty()) return kDumpWritten;
    const size_t bytes = records.size_bytes();
    // A short write counts as a failure. The batches written before it stay in the file.
    if (libc::write(fd, records.data(), bytes) != static_cast<int>(bytes)) return kNoDump;
    total += records.size();
  }
}

int wosk_log_used_blocks_info(mem_heap_type& heap, const char* path, uint16_t instance, AddressRange range) {
  require(path != nullptr, kHeapIs, "outfilename", &heap);
  // A zero at either end means that no range is known, so the default range applies.
  if (range.low == 0 || range.high == 0) range = {};
  uint64_t total = 0;
  const int result = append_records(heap, path, {.instance = instance, .range = range}, total);
  if (result != kDumpWritten) return result;
  if (instance > kFirstLeakInstance && leak_mode(heap) == LeakMode::kPerProcess) {
    LOG_HIGH("DWB: %llu free block for instance: %d logged to %s", total, instance, path);
  } else {
    LOG_HIGH("DWB: %llu free block logged to %s", total, path);
  }
  return kDumpWritten;
}

uint32_t read_locked(mem_heap_type& heap, uint32_t mem_heap_type::*counter) {
  const HeapLock lock(heap);
  return heap.*counter;
}

// Both phases must arrive at the same name, so the number comes from `dump` and not from the
// heap's counter, which has moved on by the second phase.
DumpFile open_unload_file(const mem_heap_type& heap, const char* library, const UnloadDump& dump) {
  const char* const suffix = leak_mode(heap) == LeakMode::kPerProcess ? kAppEndSuffix : nullptr;
  return wosk_get_dwb_outfile({kLeakPrefix, suffix, dump.count, library});
}

int dump_before_unload(mem_heap_type& heap, const char* library, UnloadDump& dump) {
  dump.count = read_locked(heap, &mem_heap_type::unload_inst_cnt);
  const DumpFile file = open_unload_file(heap, library, dump);
  if (file.stream == nullptr) return kNoDump;
  // Without a range from the header, `start` and `end` stay as the caller set them.
  if (const auto range = wosk_log_dwb_header(heap, library, file.stream.get())) {
    dump.start = range->low;
    dump.end = range->high;
  }
  const HeapLock lock(heap);
  // Counted only once the file has opened, so a failed attempt leaves its number to the next. With
  // the counter at 3, both phases use 3 and the next unload gets 4.
  ++heap.unload_inst_cnt;
  return kDumpWritten;
}

int dump_after_unload(mem_heap_type& heap, const char* library, const UnloadDump& dump) {
  DumpFile file = open_unload_file(heap, library, dump);
  if (file.stream == nullptr) return kNoDump;
  TRACE_HIGH("DWB: filename : %s", file.path.get());
  // Per process, the blocks are left to the dump of the first instance, and this phase adds no
  // records.
  if (leak_mode(heap) != LeakMode::kPerLibrary) return kDumpWritten;
  end_dump_text(file);
  TRACE_HIGH("DWB: write Blockinfo to : %s", file.path.get());
  // No instance number is below 0, so the library's address range alone selects here.
  return wosk_log_used_blocks_info(heap, file.path.get(), 0, {dump.start, dump.end});
}

}  // namespace

LeakMode leak_mode(const mem_heap_type& heap) {
  return static_cast<LeakMode>((heap.debug_flags & kLeakModeMask) >> kLeakModeShift);
}

// Mode 0 is refused too, so tracking cannot be switched off through this call.
int wosk_enable_leak_detect(mem_heap_type* heap, uint32_t mode) {
  if (heap == nullptr || mode == 0 || mode > static_cast<uint32_t>(LeakMode::kPerProcess))
    return kHeapRefused;
  const HeapLock lock(*heap);
  heap->debug_flags = static_cast<uint8_t>((heap->debug_flags & ~kLeakModeMask) | mode << kLeakModeShift);
  return kHeapAccepted;
}

int wosk_set_call_stack_num(mem_heap_type* heap, uint32_t depth) {
  if (heap == nullptr) return kHeapRefused;
  const HeapLock lock(*heap);
  // Affects later requests only, as request_for notes the depth once for each of them.
  heap->call_stack_num = static_cast<int32_t>(depth);
  return kHeapAccepted;
}

uint16_t wosk_heap_set_instance_num(mem_heap_type* heap) {
  require(heap != nullptr, "heap_ptr");
  const HeapLock lock(*heap);
  return ++heap->instance_num;
}

int wosk_get_leaked_blocks(mem_heap_type* heap, UnloadPhase phase, const char* library, UnloadDump& dump) {
  require(heap != nullptr, "heap_ptr");
  require(library != nullptr, kHeapIs, "libname", heap);
  if (leak_mode(*heap) == LeakMode::kOff) return kNoDump;
  return phase == UnloadPhase::kBefore ? dump_before_unload(*heap, library, dump)
                                       : dump_after_unload(*heap, library, dump);
}

int wosk_get_leaked_blocks_of_instance(mem_heap_type* heap, uint16_t instance) {
  require(heap != nullptr, "heap_ptr");
  const bool app_end = instance == kFirstLeakInstance;
  if (app_end && leak_mode(*heap) != LeakMode::kPerProcess) return kNoDump;
  DumpFile file = wosk_get_dwb_outfile(app_end ? DumpName{kLeakPrefix, kAppEndSuffix}
                                               : DumpName{kLeakPrefix, "_marker", instance});
  if (file.stream == nullptr) return kNoDump;
  // A marker's file gets a header each time, the first instance's file only if it is not known to
  // have content.
  if (!app_end || wosk_is_file_empty(file.path.get()) != Emptiness::kNotEmpty) {
    wosk_log_dwb_header(*heap, nullptr, file.stream.get());
  }
  end_dump_text(file);
  return wosk_log_used_blocks_info(*heap, file.path.get(), instance, {});
}

// Takes every block that the walk visits, whatever its instance or callers. The heap's peak use
// serves as the number in the file name.
int wosk_get_all_blocks(mem_heap_type* heap) {
  require(heap != nullptr, "heap_ptr");
  DumpFile file = wosk_get_dwb_outfile(
      {"wosk_block_info_", "_all_blocks", read_locked(*heap, &mem_heap_type::max_used_bytes)});
  if (file.stream == nullptr) return kNoDump;
  wosk_log_dwb_header(*heap, nullptr, file.stream.get());
  end_dump_text(file);
  uint64_t total = 0;
  const int result = append_records(*heap, file.path.get(), {.all_blocks = true}, total);
  if (result == kDumpWritten) LOG_HIGH("DWB: block info logged to %s", file.path.get());
  return result;
}

}  // namespace kandrel::heap
