// How the loader's page pool unmaps, and shrinks.
#include <kandrel/fatal.h>

#include "platform/base/time.h"
#include "platform/kandrel_heap/collector.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/page_pool.h"
#include "platform/kandrel_heap/src/messages.h"
#include "platform/kandrel_heap/src/page_records.h"
#include "platform/kandrel_process/pool_pages.h"
#include "platform/kandrel_process/process_state.h"

namespace kandrel {
namespace heap {
namespace {

constexpr char kUnmap[] = "__kandrel_sys_munmap";
constexpr char kSearch[] = "remove_overlap_child_page";

// Blocks that have left the RTOS pool, to be given back once the lock is released.
using ShrinkList = Norve<mem_page_node>;

// After these failures the records, the RTOS and the application no longer agree about who owns the pages.
void fatal_unless_exiting(Status code) {
  if (!is_process_exiting(code)) err_Fatal_internal0(nullptr);
}

void mem_pool_shrink(RpcPtr<mem_page_node> parent) {
  const PageRange& block = parent->info;
  const uint64_t start = now_us();
  const Status status = apps_mem_request_unmap64(with_stream_id(block.address(), block.sid),
                                                 static_cast<int64_t>(block.size()));
  LOG_HEAP(
      "(tidV 0x%x) Time taken for shrink (%llu us) with page->info.ppn: 0x%llx page->info.pages 0x%llx \n",
      vuro_thread_get_id(), now_us() - start, block.address(), block.size());
  if (status == OBU_SUCCESS) return;
  LOG_HEAP("Error 0x%x : %s failed for page->info.ppn: 0x%llx page->info.pages 0x%llx (tidV 0x%x)\n", status,
           __func__, block.address(), block.size(), vuro_thread_get_id());
  fatal_unless_exiting(status);
}

// From here to `unmap_and_forget`, the caller holds the pool's lock.

mem_child_node* child_of(const mem_page_node& parent, const PageRange& range) {
  return parent.children.find_if([&](const mem_child_node& child) { return child.info == range; });
}

void free_child(mem_child_node& child) {
  child.unlink();
  rpc_free(&child);
}

Status leave_rtos_pool(const PageRange& block) {
  return kandrel_remove_pages_pool(block.address(), block.size(), block.sid);
}

void retire(mem_page_node& parent, ShrinkList& retired) {
  parent.unlink();
  retired.push_back(parent);
}

struct Records {
  mem_page_node* parent = nullptr;  // the block that holds the whole range
  mem_child_node* child = nullptr;
};

Records find_child_page(const PageRange& range) {
  Records found;
  found.parent = page_groups.find_if([&](const mem_page_node& parent) { return parent.info.holds(range); });
  if (found.parent != nullptr) found.child = child_of(*found.parent, range);
  if (found.child != nullptr) {
    LOG_HEAP("%s child page found pinfo->ppn 0x%x pinfo->pages 0x%x sid %d (tidV 0x%x)\n", __func__,
             range.ppn, range.pages, range.sid, vuro_thread_get_id());
  }
  return found;
}

Status remove_child_page(mem_page_node& parent, mem_child_node& child, ShrinkList& retired) {
  LOG_HEAP("removed child page pdel->ppn 0x%x pdel->pages 0x%x tidV 0x%x\n", child.info.ppn, child.info.pages,
           vuro_thread_get_id());
  free_child(child);
  if (!parent.children.empty()) return OBU_SUCCESS;

  const PageRange& block = parent.info;
  retire(parent, retired);
  LOG_HEAP("removed parent page pshrink->ppn 0x%x pshrink->pages 0x%x tidV 0x%x\n", block.ppn, block.pages,
           vuro_thread_get_id());
  const Status status = leave_rtos_pool(block);
  if (status == OBU_SUCCESS) return status;
  LOG_HEAP("Error 0x%x : %s failed for page->info.ppn: 0x%llx page->info.pages 0x%llx sid %d (tidV 0x%x)\n",
           status, kUnmap, block.address(), block.size(), block.sid, vuro_thread_get_id());
  fatal_unless_exiting(status);
  return status;
}

bool remove_child_under(mem_page_node& parent, const PageRange& range) {
  mem_child_node* const child = child_of(parent, range);
  if (child == nullptr) return false;
  free_child(*child);
  LOG_HEAP(
      "INFO: %s : child page addr 0x%x, size 0x%x removed from parent page addr 0x%x, size 0x%x sid %d (tidV "
      "0x%x)\n",
      kSearch, range.ppn, range.pages, parent.info.ppn, parent.info.pages, range.sid, vuro_thread_get_id());
  return true;
}

// A block that the RTOS will not give up keeps its record, since its pages can still be handed out.
Status remove_overlap_child_page(const PageRange& range, ShrinkList& retired, bool& freed_child) {
  Status result = OBU_SUCCESS;
  for (mem_page_node& parent : page_groups) {
    if (!parent.info.overlaps(range)) continue;
    freed_child |= remove_child_under(parent, range);
    if (!parent.children.empty()) continue;
    const Status status = leave_rtos_pool(parent.info);
    if (status == OBU_SUCCESS) {
      retire(parent, retired);
      continue;
    }
    LOG_HEAP(
        "ERROR 0x%x: %s remove pages from pool failed for page->info.ppn 0x%x page->info.pages 0x%x sid %d "
        "(tidV "
        "0x%x)\n",
        status, kSearch, parent.info.ppn, parent.info.pages, range.sid, vuro_thread_get_id());
    result = status;
  }
  return result;
}

// Nobody wants the bytes any more. Beyond a megabyte, the whole cache is quicker than the range.
void discard_cached(uintptr_t address, uint32_t length) {
  if (length >= kMiB) {
    vuro_mem_cache_clean(0, 0, VURO_CACHE_CLEAN_INVALIDATE_ALL, VURO_CACHE_DATA);
  } else {
    vuro_mem_cache_clean(address, length, VURO_CACHE_INVALIDATE, VURO_CACHE_DATA);
  }
}

Status unmap_and_forget(uintptr_t address, uint32_t length) {
  uint64_t physical = 0;
  TRY(look_up_mapping(address, physical));
  discard_cached(address, length);

  std::unique_lock lock(dl_heap.heap_lock);
  if (const int refusal = vuro_mem_munmap(pointer_to(address), length)) {
    LOG_HEAP("ERROR 0x%x: %s vuro_mem_munmap failed for vaddr 0x%p iova 0x%llx size 0x%zx (tidV 0x%x)\n",
             refusal, kUnmap, pointer_to(address), physical, length, vuro_thread_get_id());
    fatal_unless_exiting(OBU_SUCCESS);
    return OBU_SUCCESS;
  }
  const PageRange range = PageRange::of(physical, length);
  const auto [parent, child] = find_child_page(range);
  ShrinkList retired;
  bool freed_child = child != nullptr;
  const Status status = child != nullptr ? remove_child_page(*parent, *child, retired)
                                         : remove_overlap_child_page(range, retired, freed_child);
  lock.unlock();

  while (mem_page_node* block = retired.pop_front()) mem_pool_shrink(RpcPtr<mem_page_node>(block));
  if (!freed_child) {
    LOG_HEAP(
        "Warning: %s :Free did not happened as required entry not found (tidV 0x%x) (iova 0x%llx) (size "
        "0x%zx)\n",
        kSearch, vuro_thread_get_id(), physical, length);
  }
  return status;
}

bool lies_in_one_block(const PageRange& range) {
  const std::lock_guard guard(dl_heap.heap_lock);
  return find_child_page(range).parent != nullptr;
}

Status report_refusal(Status status, void* address, uint32_t length) {
  if (status != OBU_SUCCESS) {
    LOG_HEAP("Error 0x%x: %s Failed for vaddr 0x%p size 0x%zx (tidV 0x%x)\n", status, "kandrel_sys_munmap",
             address, length, vuro_thread_get_id());
  }
  return status;
}

Status unmap_or_queue(void* address, uint32_t length) {
  uint64_t physical = 0;
  TRY(look_up_mapping(address_of(address), physical));
  if (lies_in_one_block(PageRange::of(physical, length))) {
    return report_refusal(add_gc_node(&dl_heap, address_of(address), length, RegionKind::kLoaderPages),
                          address, length);
  }
  __kandrel_sys_munmap(address_of(address), length);
  return OBU_SUCCESS;
}

}  // namespace

Status __kandrel_sys_munmap(uintptr_t address, uint32_t length) {
  if (!page_pool_ready(kUnmap)) return OBU_SUCCESS;
  const Status status = unmap_and_forget(address, length);
  if (status != OBU_SUCCESS) {
    LOG_HEAP("Error 0x%x: HEAP Failed while deleting the user heap memory region for(tidV 0x%x)\n", status,
             vuro_thread_get_id());
  }
  return status;
}

}  // namespace heap

Status kandrel_sys_munmap(void* address, uint32_t length) {
  return heap::report_refusal(heap::unmap_or_queue(address, length), address, length);
}

}  // namespace kandrel
