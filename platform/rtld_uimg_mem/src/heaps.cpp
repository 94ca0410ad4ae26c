#include "platform/base/bounds.h"
#include "platform/base/log.h"
#include "platform/rtld_uimg_mem/island_memory.h"
#include "platform/rtld_uimg_mem/src/block_list.h"
#include "port/island.h"

namespace kandrel {
namespace {

constexpr int kFailed = 1;
constexpr uint32_t kCodeHeapSize = 96 * kKiB;
constexpr uint32_t kDataHeapSize = 140 * kKiB;
constexpr int kReadWrite = VURO_PROT_READ | VURO_PROT_WRITE;

struct Region {
  vuro_mem_region_t handle = 0;
  uintptr_t address = 0;
  uint64_t physical = 0;

  // Answers the step that failed, or null.
  const char* create(vuro_mem_pool_t pool, uint32_t size, vuro_mem_mapping_type type, int permissions) {
    vuro_mem_region_attr attr;
    vuro_mem_region_attr_init(&attr);
    vuro_mem_region_attr_set_perms(&attr, permissions);
    attr.mapping_type = type;
    if (vuro_mem_region_create(&handle, size, pool, &attr) != VURO_OK) return "region_create";
    if (vuro_mem_region_attr_get(handle, &attr) != VURO_OK) return "region_attr_get";
    address = attr.virtual_address;
    physical = attr.physical_address;
    return nullptr;
  }

  void destroy() {
    if (handle != 0) vuro_mem_region_delete(handle);
    *this = {};
  }
};

struct IslandHeap {
  const char* name;
  uint32_t size;
  int permissions;
  BlockList blocks;
  bool ready = false;
  Region memory;
  Region alias;          // of the code heap: its pages at a second address, while code is being written
  uint32_t writers = 0;  // allocations that still write through it

  [[nodiscard]] bool holds_code() const { return permissions != kReadWrite; }
};

constinit IslandHeap code_heap{"rx", kCodeHeapSize, VURO_PROT_READ | VURO_PROT_EXEC, {"rx", "RXHEAP"}};
constinit IslandHeap data_heap{"rw", kDataHeapSize, kReadWrite, {"rw", "RWHEAP"}};

bool set_up(IslandHeap& heap) {
  vuro_mem_pool_t pool = 0;
  if (vuro_mem_pool_attach(VURO_POOL_ISLAND, &pool) != VURO_OK) {
    LOG_ERROR("%s malloc: mem_pool_attach failed", heap.name);
  } else if (const char* step = heap.memory.create(pool, heap.size, VURO_MAPPING_BACKED, heap.permissions)) {
    LOG_ERROR("%s malloc: %s %s failed", heap.name, heap.name, step);
  } else if (heap.holds_code() && (step = heap.alias.create(pool, heap.size, VURO_MAPPING_ADDRESSES_ONLY,
                                                            kReadWrite)) != nullptr) {
    LOG_ERROR("rx malloc: rw %s failed", step);
  } else if (!heap.blocks.start(heap.memory.address, heap.size)) {
    LOG_ERROR("%s malloc: malloc failed", heap.name);
  } else {
    return true;
  }
  return false;
}

void abandon_set_up(IslandHeap& heap) {
  const auto physical = static_cast<uint32_t>(heap.memory.physical);
  if (heap.holds_code()) {
    LOG_ERROR("init failed rx %x rw %x pa %x", heap.memory.address, heap.alias.address, physical);
  } else {
    LOG_ERROR("init failed rw %x pa %x", heap.memory.address, physical);
  }
  heap.memory.destroy();
  heap.alias.destroy();
  LOG_ERROR("umalloc %s_init failed", heap.name);
}

bool open_alias(IslandHeap& heap) {
  if (heap.writers == 0 && vuro_mapping_create(heap.alias.address, heap.memory.physical, heap.size,
                                               VURO_CACHE_POLICY_DEFAULT, kReadWrite) != VURO_OK) {
    return false;
  }
  ++heap.writers;
  return true;
}

int allocate(IslandHeap& heap, size_t size, void** address, void** writable) {
  if (!heap.ready && !(heap.ready = set_up(heap))) {
    abandon_set_up(heap);
    return kFailed;
  }
  const auto block = heap.blocks.take(size);
  if (!block) return kFailed;
  if (heap.holds_code() && !open_alias(heap)) {
    heap.blocks.give_back(*block);
    LOG_ERROR("umalloc failed to create rx mapping");
    return kFailed;
  }
  *address = pointer_to(*block);
  *writable = pointer_to(heap.holds_code() ? heap.alias.address + (*block - heap.memory.address) : *block);
  heap.blocks.log_map();
  return 0;
}

}  // namespace

int rtld_uimg_mem_rx_malloc(size_t size, void** executable, void** writable) {
  return allocate(code_heap, size, executable, writable);
}

int rtld_uimg_mem_rx_mprotect(void* /*address*/, size_t /*length*/, int /*protection*/, void* /*context*/) {
  IslandHeap& heap = code_heap;
  if (heap.writers == 0) return 0;  // there is no alias to clean through
  vuro_mem_cache_clean(heap.alias.address, heap.size, VURO_CACHE_CLEAN, VURO_CACHE_DATA);
  if (--heap.writers == 0) vuro_mapping_remove(heap.alias.address, heap.memory.physical, heap.size);
  vuro_mem_cache_clean(heap.memory.address, heap.size, VURO_CACHE_INVALIDATE, VURO_CACHE_INSTRUCTION);
  return 0;
}

void rtld_uimg_mem_rx_free(void* executable) { code_heap.blocks.give_back(address_of(executable)); }

int rtld_uimg_mem_rw_malloc(size_t size, void** address, void** writable) {
  return allocate(data_heap, size, address, writable);
}

int rtld_uimg_mem_rw_mprotect(void* /*address*/, size_t /*length*/, int protection, void* /*context*/) {
  return (protection & kReadWrite) == kReadWrite ? 0 : -1;
}

void rtld_uimg_mem_rw_free(void* address) { data_heap.blocks.give_back(address_of(address)); }

}  // namespace kandrel
