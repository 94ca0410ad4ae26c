// What debuggers and dump tools see of the loaded libraries. They find it through the address of
// `_rtld_debug`, which the shell gives to the platform driver and writes into each library's DT_DEBUG.
#pragma once

#include <array>

#include "platform/base/mutex.h"
#include "platform/rtld/object.h"

namespace kandrel {

struct rtld_debug {
  enum class State : uint8_t { kConsistent = 0, kAdding = 1, kRemoving = 2 };

  uint32_t version;
  link_map_entry* first;  // the shell's
  void (*breakpoint)();   // is called before and after each change of the map
  State state;
};
static_assert(offsetof(rtld_debug, state) == 12 && sizeof(rtld_debug) == 16);

extern constinit rtld_debug _rtld_debug;

// Guards the map. An entry and its object last while it is held.
extern constinit PiMutex dllinkmutex;

// The bytes of all its blocks.
inline uint32_t mapped_size(const rtld_obj& object) {
  uint32_t size = 0;
  for (const rtld_mapbase& block : object.mapbases) size += block.size;
  return size;
}

// The last libraries that were freed: a dump of a call into one of them shows whose code that was.
struct FreedLibraries {
  struct Entry {
    char name[50];
    rtld_mapbase first_block;
    int32_t block_count;
  };

  std::array<Entry, 6> entries;
  uint32_t next;
};
extern constinit FreedLibraries _rtld_list_free;

// They do nothing, and are there for a debugger to stop in.
void _rtld_debug_state();
void _rtld_debug_load(int adding, const char* path, uintptr_t base);

void _rtld_linkmap_add(rtld_obj& object);
void _rtld_linkmap_delete(rtld_obj& object);
void kandrel_update_freed_obj_log(const rtld_obj& object);

}  // namespace kandrel
