// The hook table, through which the runtime linker reaches every service of its platform.
//
// It is written once, before the first load, and read without a lock from then on. A load works on a copy of
// its own, in which it may replace the file and mapping operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/bounds.h"
#include "platform/base/status.h"
#include "platform/par/par.h"
#include "port/drivers/platform.h"
#include "port/mman.h"  // IWYU pragma: export

namespace kandrel {

struct SigVerifyContext;
struct SigVerifyStreamHash;

// A failed mapping, and the address of whatever is not mapped.
inline constexpr uintptr_t kUnmapped = UINTPTR_MAX;

// `context` is the load's image context, or null for a file.
using MapHook = void* (*)(void* hint, size_t length, int protection, int flags, int fd, uint32_t offset,
                          void* context);
using UnmapHook = int (*)(void* address, size_t length, void* context);
using ProtectHook = int (*)(void* address, size_t length, int protection, void* context);

struct IslandHeapHooks {
  int (*allocate)(size_t size, void** executable, void** writable);
  void (*release)(void* block);
  ProtectHook protect;
};

// Any hook may be null, except for those from `open` to `mprotect`, which have defaults.
struct rtld_vtbl {
  uint32_t size;  // how many bytes of a caller's table count
  void (*log)(int level, const char* file, int line, const char* format, ...);

  // All three or none. A load goes on when they answer 0.
  int (*verify_start)(const char* name, const void* page, uint32_t page_length, const void* hash_segment,
                      uint32_t hash_length, SigVerifyContext** context);
  int (*verify_segment)(const SigVerifyContext* context, uint32_t index, const void* data, uint32_t size);
  int (*verify_stop)(SigVerifyContext* context);

  // As in C.
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  int (*read)(int fd, void* buffer, size_t length);
  int (*lseek)(int fd, int offset, int whence);
  void* (*malloc)(size_t size);
  void (*free)(void* block);
  MapHook mmap;
  UnmapHook munmap;
  ProtectHook mprotect;

  // All six or none. The loader only keeps them.
  IslandHeapHooks island_code;
  IslandHeapHooks island_data;

  int (*stream_start)(const SigVerifyContext* context, uint32_t index, SigVerifyStreamHash* state);
  int (*stream_feed)(SigVerifyStreamHash* state, const void* data, uint32_t length);
  int (*stream_finish)(SigVerifyStreamHash* state);

  decltype(&ZEB_par_post) pool_post;
  decltype(&ZEB_par_collect) pool_collect;
  decltype(&ZEB_par_block) pool_block;
  decltype(&ZEB_par_unblock) pool_unblock;
  decltype(&ZEB_par_sem_init) sem_create;
  decltype(&ZEB_par_sem_close) sem_close;
  decltype(&ZEB_par_sem_down) sem_down;
  decltype(&ZEB_par_sem_up) sem_up;

  // Each answers 0 when its rule applies to the name.
  Status (*symbol_override)(const char* path, const char* name, void* found, void** replacement);
  Status (*symbol_blacklist)(const char* name);

  MapHook island_mmap;
  UnmapHook island_munmap;
  ProtectHook island_mprotect;

  uint64_t (*time_us)();
  int (*check_arch)(uint32_t e_flags);  // 1 accepts
  int (*loading_allowed)();
  void (*check_version)(const char* version, const void* page, uint32_t page_length, const void* hash_segment,
                        uint32_t hash_length, const char* name, uint32_t* verdict);
  void* (*island_mmap2)(void* hint, size_t length, int protection, int flags, int fd, uint32_t offset,
                        void* context, int32_t descriptor);

  // A file that the application processor maps into the process. All five or none.
  Status (*apps_open)(const char* variable, const char* separator, const char* name, const char* mode,
                      int32_t* fd, int32_t* length);
  Status (*apps_close)(int32_t fd);
  int (*fd_map)(int fd, void** address, uint64_t* physical);
  int (*fd_unmap)(int fd);
  int (*memio_allowed)(const char* path);

  void (*pool_ids)();
  MapHook shared_mmap;
  Status (*shared_munmap)(void* address, size_t length, const port::rtld_map_desc* desc);

  bool (*preload_status)(const char* path);
  Status (*preload_data)(port::preload_request* request, port::preload_data* data);

  void (*library_released)(const char* path);
  void (*reserved)();
  Status (*map_shell_symbols)(void* record);
  Status (*unmap_shell_symbols)(void* record);
};
static_assert(offsetof(rtld_vtbl, stream_start) == 20 * 4 && offsetof(rtld_vtbl, apps_open) == 41 * 4 &&
              sizeof(rtld_vtbl) == 55 * 4);

extern constinit rtld_vtbl _rtld_vtbl;

// Takes the hooks that the table's size covers, and fills in the defaults. A table with only part of a group
// is refused with a loader error, and changes nothing.
[[nodiscard]] bool _rtld_set_vtbl(const rtld_vtbl& table);

// 0 without a time hook.
inline uint64_t rtld_get_time_us(const rtld_vtbl& table = _rtld_vtbl) {
  return table.time_us != nullptr ? table.time_us() : 0;
}

// The loader's records always come from the global table's allocator.
inline void* rtld_malloc(size_t size) { return _rtld_vtbl.malloc(size); }

inline void rtld_free(const void* block) {
  if (block != nullptr) _rtld_vtbl.free(const_cast<void*>(block));
}

struct RtldDeleter {
  void operator()(const void* block) const { rtld_free(block); }
};

// Owns a block of plain data.
template <typename T>
using RtldPtr = std::unique_ptr<T, RtldDeleter>;

// `count` value-initialised records, or null. They go back through rtld_free.
template <typename T>
T* rtld_new(size_t count = 1) {
  const auto size = checked_multiply(count, sizeof(T));
  auto* records = static_cast<T*>(size ? rtld_malloc(*size) : nullptr);
  if (records != nullptr) std::uninitialized_value_construct_n(records, count);
  return records;
}

}  // namespace kandrel
