// How the loader's page pool maps, and grows.
#include "platform/base/time.h"
#include "platform/kandrel_heap/growth.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/page_pool.h"
#include "platform/kandrel_heap/src/messages.h"
#include "platform/kandrel_heap/src/page_records.h"
#include "platform/kandrel_process/pool_pages.h"

namespace kandrel {
namespace heap {
namespace {

constexpr char kMap[] = "__kandrel_sys_mmap";
constexpr char kGrow[] = "mem_pool_grow";
constexpr char kRecord[] = "create_child_page";
constexpr int kPageType = static_cast<int>(RegionKind::kLoaderPages);

enum class ListChange { kCreate, kRemove };

// Takes `heap_lock` itself, so growth has to run after map_and_record has let go of it.
void mem_pool_pages_update_list(ListChange change, mem_page_node& parent) {
  const std::lock_guard guard(dl_heap.heap_lock);
  if (change == ListChange::kCreate) {
    page_groups.push_back(parent);
  } else {
    parent.unlink();
  }
  LOG_HEAP("parent page %s page->info.ppn 0x%x page->info.pages 0x%x page->info.sid %u tidV 0x%x\n",
           change == ListChange::kCreate ? "created" : "removed", parent.info.ppn, parent.info.pages,
           parent.info.sid, vuro_thread_get_id());
}

// The block has its record before any mapping can use its pages.
Status mem_pool_memory_update(uint64_t block, uint32_t length) {
  // Until the pool has accepted the pages, this function owns the record. If there is no memory
  // for it, the pool is not touched and the answer is OBU_ERPCHEAP.
  auto parent = make_rpc<mem_page_node>(PageRange::of(block, length));
  if (parent) mem_pool_pages_update_list(ListChange::kCreate, *parent);
  const Status status = parent ? kandrel_add_pages_pool(block, length) : fail(OBU_ERPCHEAP);
  if (status == OBU_SUCCESS) {
    // From here on the list keeps the record alive.
    static_cast<void>(parent.release());
    return status;
  }
  LOG_HEAP("Error 0x%x: %s failed for handle 0x%llx size 0x%zx (tidV 0x%x)", status, __func__, block, length,
           vuro_thread_get_id());
  // Unlinked before `parent` goes out of scope and frees the record, which would otherwise leave a
  // dangling node in the list.
  if (parent) mem_pool_pages_update_list(ListChange::kRemove, *parent);
  return status;
}

// Gets a block from the apps side and adds it to the pool. If the pool or the record fails, the
// block is given back.
Status add_block(uint32_t length) {
  const uint64_t start = now_us();
  uint64_t block = 0;
  TRY(request_pages(kAppsMemHeapPages, length, block));
  LOG_HEAP(" %s called apps_mem_request_map64 handle 0x%llx, size 0x%zx rflags 0x%x (tidV 0x%x)\n", kGrow,
           block, length, kAppsMemHeapPages, vuro_thread_get_id());

  const Status status = mem_pool_memory_update(block, length);
  if (status == OBU_SUCCESS) {
    LOG_HEAP("(tidV 0x%x) Time taken for grow (%llu us) with page info: 0x%llx, pages: 0x%x size: 0x%zx \n",
             vuro_thread_get_id(), now_us() - start, block / kPageSize, PageRange::of(block, length).pages,
             length);
  } else if (const Status kept = block != 0 ? apps_mem_request_unmap64(block, length) : OBU_SUCCESS) {
    // `kept` is nonzero only if giving the block back failed as well. That is just logged, and the
    // caller still gets the first error.
    LOG_HEAP("Error 0x%x: %s failed to unmap memory for handle 0x%llx, size 0x%zx (tidV 0x%x)\n", kept, kGrow,
             block, length, vuro_thread_get_id());
  }
  return status;
}

Status mem_pool_grow(uint32_t length) {
  const Status status = add_block(length);
  if (status != OBU_SUCCESS) {
    LOG_HEAP("Error: %s failed for, size: %d with err 0x%x (tidV 0x%x)\n", kGrow, length, status,
             vuro_thread_get_id());
  }
  return status;
}

// The caller holds the pool's lock.
Status create_child_page(uintptr_t address, uint32_t length) {
  uint64_t physical = 0;
  TRY(look_up_mapping(address, physical));
  // Parents are matched by physical pages, since that is how the blocks were recorded.
  const PageRange range = PageRange::of(physical, length);
  bool recorded = false;
  // A mapping may straddle blocks, and each parent that it touches gets a child with the whole
  // range. With parents at pages 0x100-0x10F and 0x110-0x11F, a mapping of 0x10E-0x111 is recorded
  // under both, while one of 0x104-0x107 lies within the first and ends the search there.
  for (mem_page_node& parent : page_groups) {
    if (!parent.info.overlaps(range)) continue;
    auto child = make_rpc<mem_child_node>(mem_child_node{{}, range});
    REQUIRE(child != nullptr, OBU_ERPCHEAP);
    parent.children.push_back(*child.release());
    LOG_HEAP(
        "INFO:%s: child page addr 0x%x, size 0x%x virt 0x%p added to parent page addr 0x%x, size 0x%x, sid "
        "%d "
        "(tidV 0x%x)\n",
        kRecord, range.ppn, range.pages, pointer_to(address), parent.info.ppn, parent.info.pages, range.sid,
        vuro_thread_get_id());
    recorded = true;
    if (parent.info.holds(range)) break;
  }
  // Not an error: the mapping stays usable, it merely has no record.
  if (!recorded) {
    LOG_HEAP(
        "Warning: %s parent page not found for pstart: 0x%x, pend: 0x%x, virt 0x%x size: 0x%zx (tidV 0x%x)\n",
        kRecord, range.ppn, range.ppn + range.pages - 1, address, length, vuro_thread_get_id());
  }
  return OBU_SUCCESS;
}

// Leaves `address` as it is when the RTOS answers no address, and answers the RTOS's code then.
Status map_and_record(vuro_mem_pool_t pool, uintptr_t wanted, uint32_t length, uintptr_t& address) {
  // One hold covers the mapping and its record, so others who take this lock do not find the one
  // without the other.
  std::unique_lock lock(dl_heap.heap_lock);
  const auto answer =
      static_cast<uintptr_t>(vuro_mem_mmap4(VURO_CLIENT_SELF, pool, nullptr, wanted, length,
                                            VURO_PROT_READ | VURO_PROT_WRITE, VURO_MAP_POOL_PAGES, -1, 0));
  // An answer below kPageSize is an RTOS code and not an address.
  const Status status = answer < kPageSize ? static_cast<Status>(answer) : create_child_page(answer, length);
  lock.unlock();

  if (answer >= kPageSize && status == OBU_SUCCESS) {
    address = answer;
  } else if (answer >= kPageSize) {
    // Mapped but not recorded: the mapping is undone, and `address` stays as it was.
    vuro_mem_munmap(pointer_to(answer), length);
  } else if (answer != VURO_ENOMEM) {
    // Running out of pool memory is not logged here, because map_or_grow takes it as the cue to
    // grow.
    LOG_HEAP("Error: %s: vuro_mem_mmap4 failed with %u for size: %d mem_page_type: %d (tidV 0x%x)\n", kMap,
             answer, length, kPageType, vuro_thread_get_id());
  }
  return status;
}

// Another thread may take the new block's pages, so there is no bound on the rounds.
Status map_or_grow(vuro_mem_pool_t pool, uintptr_t wanted, uint32_t length, uintptr_t& address) {
  for (;;) {
    const Status status = map_and_record(pool, wanted, length, address);
    if (status != VURO_ENOMEM) return status;
    // Adds a block as long as the request and tries again. Failure to grow is what ends the loop
    // when memory is short, and its status goes to the caller.
    TRY(mem_pool_grow(length));
  }
}

// Answers 0 when the page pool is not ready, but kMapFailed when attaching, mapping or growing
// fails, so a caller has to test for both.
uintptr_t __kandrel_sys_mmap(uintptr_t wanted, uint32_t length) {
  if (!page_pool_ready(kMap)) return 0;
  vuro_mem_pool_t pool = 0;
  if (vuro_mem_pool_attach(VURO_POOL_HLOS, &pool) != VURO_OK) return kMapFailed;

  uintptr_t address = 0;
  const Status status = map_or_grow(pool, wanted, length, address);
  if (status == OBU_SUCCESS) return address;
  LOG_HEAP("Error: %s failed with 0x%x for size: %d mem_page_type: %d (tidV 0x%x)\n", kMap, status, length,
           kPageType, vuro_thread_get_id());
  return kMapFailed;
}

}  // namespace
}  // namespace heap

// Passes both failure values through as pointers, so a test for null alone misses a failed
// mapping.
void* kandrel_sys_mmap(void* address, uint32_t length) {
  return pointer_to(heap::__kandrel_sys_mmap(address_of(address), length));
}

}  // namespace kandrel
