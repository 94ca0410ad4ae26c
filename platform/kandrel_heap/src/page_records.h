// The records of the loader's page pool: a parent for each block of the application processor, and under it a
// child for each mapping that uses its pages. The pool's lock, `dl_heap.heap_lock`, guards them all.
#pragma once

#include <cstdint>

#include "platform/base/list.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_heap/src/apps_memory.h"

namespace kandrel::heap {

// Physical pages of one stream.
struct PageRange {
  static PageRange of(uint64_t encoded_address, uint32_t length) {
    return {static_cast<uint32_t>(encoded_address / kPageSize),
            static_cast<uint32_t>(whole_pages(length) / kPageSize),
            static_cast<uint8_t>(stream_id_of(encoded_address))};
  }

  bool operator==(const PageRange&) const = default;

  uint64_t end() const { return uint64_t{ppn} + pages; }
  uint64_t address() const { return uint64_t{ppn} * kPageSize; }
  uint64_t size() const { return uint64_t{pages} * kPageSize; }

  bool holds(const PageRange& other) const {
    return sid == other.sid && ppn <= other.ppn && other.end() <= end();
  }
  bool overlaps(const PageRange& other) const {
    return sid == other.sid && other.ppn < end() && ppn < other.end();
  }

  uint32_t ppn;  // the first page's number
  uint32_t pages;
  uint8_t sid;
};

// A mapping that spans blocks has the same child under each.
struct mem_child_node : NorveNode {
  PageRange info;
};

struct mem_page_node : NorveNode {
  explicit mem_page_node(const PageRange& block) : info(block) {}

  PageRange info;
  Norve<mem_child_node> children;
};

// Only its state, its lock and its collector are used.
extern mem_heap_instance_type dl_heap;

// The blocks, oldest first.
extern Norve<mem_page_node> page_groups;

// Sets the pool up on first use. A failure is final, and is logged under the name `caller`.
[[nodiscard]] bool page_pool_ready(const char* caller);

// The physical address of a mapping, which must have a stream id.
Status look_up_mapping(uintptr_t address, uint64_t& encoded_address);

// Unmaps at once, and gives back the blocks that this leaves unused. May wait for the application processor.
Status __kandrel_sys_munmap(uintptr_t address, uint32_t length);

}  // namespace kandrel::heap
