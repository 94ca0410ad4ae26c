// The core heap: the allocator under every heap of the shell. It manages up to 255 regions
// ("sections") as chains of blocks (block.h), keeps the free ones in bins by size, and never asks
// for memory itself: its owner adds sections and gets emptied ones back through a callback.
//
// Any thread may call it. Damage that it finds is a heap assertion: a fatal log line and an
// exception, from which the thread does not return.
//
// Lock order: a heap's own lock (recursive), then `global_lock`.
#pragma once

#include <cstdint>

#include "platform/base/bounds.h"
#include "platform/kandrel_heap/block.h"
#include "platform/std/osal.h"

namespace kandrel {

inline constexpr uint32_t MAX_HEAP_INIT = 31;  // heaps that can be set up at one time
inline constexpr uint32_t MEM_HEAP_SECTIONS_MAX = 255;
inline constexpr uint32_t MEMHEAP2_BIN_COUNT = 3584;
inline constexpr uint32_t kBinsPerGroup = 64;
inline constexpr uint32_t kObjcacheMaxBlock = 1024;
inline constexpr uint32_t kObjcacheMaxTotal = 100 * kMiB;

// Flags of mem_heap_add_section.
inline constexpr uint32_t kSectionWhole = 1 << 0;    // for one huge request: its block is not split
inline constexpr uint32_t kSectionAwaited = 1 << 1;  // an allocation in progress waits for it

// Bits of mem_heap_type::debug_flags.
inline constexpr uint8_t kDebugDetectUaf = 1 << 0;

struct mem_heap_type;
struct mem_task_record;

using mem_heap_lock_fn = void (*)(mem_heap_type* heap);
using mem_heap_grow_fn = void (*)(mem_heap_type* heap, uint32_t size);
using mem_heap_low_mem_fn = int (*)(mem_heap_type* heap);
using mem_heap_shrink_fn = void (*)(mem_heap_type* heap, void* start, uint32_t size);

// A list of blocks, doubly linked through their headers, newest first.
struct mem_bin_type {
  mem_block_header_type* firstNode;
  uint32_t count;
};

struct mem_section_type {
  uintptr_t start_addr;  // the first block; 0 marks a free slot
  void* raw_start;       // the region's start as it was given
  uint32_t size;
  mem_block_header_type* last_block;
  uint32_t num_used;  // bytes of its used blocks, headers included
  bool whole;         // added with kSectionWhole

  uintptr_t end() const { return start_addr + size; }
  bool contains(uintptr_t address) const { return address - start_addr < size; }
};

// The owner supplies the storage, zero-filled. The heap's lock guards all but the settings.
struct mem_heap_type {
  uint32_t magic_num;  // 0 while the heap is not set up
  mem_block_header_type* first_block;
  mem_block_header_type* next_block;  // the rover: the last block handed out, or a lower freed one
  uint32_t total_blocks;
  uint32_t total_bytes;
  uint32_t used_bytes;  // requests with their call-stack room, cached and quarantined ones included
  uint32_t max_used_bytes;
  uint32_t max_request_size;

  mem_heap_grow_fn grow_cb;  // called without the lock before an allocation's one retry
  mem_heap_lock_fn lock_fn;  // either may be null
  mem_heap_lock_fn unlock_fn;
  mem_heap_low_mem_fn low_mem_cb;  // called with the lock held
  mem_heap_shrink_fn shrink_cb;    // likewise; takes over an emptied section
  uint32_t low_mem_threshold;      // `low_mem_cb` runs once when the largest free block is below it
  uint32_t release_threshold;      // sections go only while the largest free block is above it
  uint32_t largest_free_block;
  bool low_mem_cb_called;
  osal_crit_sect_t crit_sect;

  mem_bin_type bins[MEMHEAP2_BIN_COUNT];
  uint64_t bin_bitmap_top;                                  // a bit for each nonzero word below
  uint64_t bin_bitmap[MEMHEAP2_BIN_COUNT / kBinsPerGroup];  // a bit for each bin that holds a block

  mem_bin_type objcache_bins[kObjcacheMaxBlock / kMinChunkSize];
  uint32_t objcache_held_bytes;
  uint32_t objcache_total_limit;  // 0: the cache is off
  uint32_t objcache_block_limit;
  bool objcache_bypass;

  uint16_t magic_num_free;  // the keys of the three kinds of guard
  uint16_t magic_num_used;
  uint16_t magic_num_align;
  uint16_t magic_num_index;  // the heap's slot in the process-wide table

  mem_section_type sections[MEM_HEAP_SECTIONS_MAX];  // slot 0 is never released
  uint16_t number_of_sections;

  void* last_freed_ptr;
  int32_t caller_level;  // how many frames above the allocation call the recorded caller lies
  uint8_t debug_flags;
  uint16_t instance_num;     // the current leak-tracking instance
  uint32_t unload_inst_cnt;  // numbers the per-library leak files
  int32_t call_stack_num;    // above 1: return addresses kept in each block's call-stack record
  mem_task_record* task_stats;
  uint16_t stats_index;

  uint8_t uaf_index;  // bit 0: registered with the quarantine; the others: its id there
  uint32_t uaf_qsizelim;
  uint32_t uaf_blkszmax;
  uint32_t uaf_blkszmin;
  uint32_t uaf_qlenlim;
  uint32_t uaf_qtrilen;
  uint32_t uaf_qtritime;  // microseconds

  uint16_t alloc_section;       // the last section added with kSectionAwaited, until it is used
  uint64_t malloc_in_progress;  // allocations that grew the heap and are not served yet
  uint64_t recycle_hi;          // thresholds of the collector
  uint64_t recycle_lo;
};

// Sets a heap up over a region of at least 31 bytes. A heap that is set up already stays as it is.
void mem_init_heap(mem_heap_type* heap, void* start, uint32_t size, mem_heap_grow_fn grow_cb);
// Returns the heap to zero and its regions to the owner. Blocks still in use raise the exception.
void mem_deinit_heap(mem_heap_type* heap);

// The five operations answer null, with nothing changed, when there is no room or the size is 0.
// Each records who called its caller, so an entry point must call it from its own frame.
[[nodiscard]] void* mem_malloc(mem_heap_type* heap, uint32_t size);
[[nodiscard]] void* mem_calloc(mem_heap_type* heap, uint32_t count, uint32_t size);
// `alignment` is a power of two; anything below 16 is served as 16.
[[nodiscard]] void* mem_memalign(mem_heap_type* heap, uint32_t alignment, uint32_t size);
// A null block allocates, and a size of 0 frees the block.
[[nodiscard]] void* mem_realloc(mem_heap_type* heap, void* ptr, uint32_t size);
void mem_free(mem_heap_type* heap, void* ptr);

// Called, when set, with the heap and the request before an allocation answers null.
using mem_heap_failed_fn = void (*)(mem_heap_type* heap, uint32_t size);
extern mem_heap_failed_fn mem_allocator_failed_hook;
// A routine for that hook which logs the failure.
void mem_malloc_failed(mem_heap_type* heap, uint32_t size);

// Adds a region of at least 32 usable bytes. The caller sees to it that a slot is free.
void mem_heap_add_section(mem_heap_type* heap, void* start, uint32_t size, uint32_t flags);
// Counts an allocation that waits for growth in or out; the count never falls below 0.
void wosk_heap_update_malloc_in_progress(mem_heap_type* heap, bool raise);

// The answers of the calls that change a setting.
inline constexpr int kHeapAccepted = 0;
inline constexpr int kHeapRefused = 1;

// Parks freed blocks of up to `block_limit` bytes (header included) for reuse while less than
// `total_limit` bytes are parked. Refused for limits above the maxima and while the cache is on.
int mem_objcache_create(mem_heap_type* heap, uint32_t total_limit, uint32_t block_limit);
// Switches the cache off and frees what it holds. Refused when it was off.
int mem_objcache_delete(mem_heap_type* heap);

}  // namespace kandrel
