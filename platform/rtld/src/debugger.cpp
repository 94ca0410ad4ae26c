#include "platform/rtld/debugger.h"

#include "platform/rtld/src/blocks.h"
#include "platform/rtld/src/lists.h"
#include "platform/std/strings.h"

namespace kandrel {
namespace {

// Holds the link map's lock, and tells the debugger when the change starts and when it is complete.
class LinkMapChange {
 public:
  explicit LinkMapChange(rtld_debug::State state) { announce(state); }
  LinkMapChange(const LinkMapChange&) = delete;
  LinkMapChange& operator=(const LinkMapChange&) = delete;
  ~LinkMapChange() { announce(rtld_debug::State::kConsistent); }

 private:
  static void announce(rtld_debug::State state) {
    _rtld_debug.state = state;
    _rtld_debug_state();
  }

  std::lock_guard<PiMutex> guard_{dllinkmutex};
};

link_map_entry*& link_after(link_map_entry* entry) {
  return entry != nullptr ? entry->next : _rtld_debug.first;
}

}  // namespace

constinit PiMutex dllinkmutex;
constinit rtld_debug _rtld_debug = {.breakpoint = _rtld_debug_state};
constinit FreedLibraries _rtld_list_free = {};

// The empty statements keep the calls, their arguments and the stores before them from being optimised away.
[[gnu::noinline]] void _rtld_debug_state() { asm volatile("" : : : "memory"); }

[[gnu::noinline]] void _rtld_debug_load(int adding, const char* path, uintptr_t base) {
  asm volatile("" : : "g"(adding), "g"(path), "g"(base) : "memory");
}

void _rtld_linkmap_add(rtld_obj& object) {
  const LinkMapChange change(rtld_debug::State::kAdding);
  link_map_entry* last = nullptr;
  while (link_after(last) != nullptr) last = link_after(last);

  object.link_map = {.base = base_of(object),
                     .path = object.path,
                     .dynamic = object.dynamic.data(),
                     .previous = last,
                     .object = &object};
  if (&object != &_rtld_objself) _rtld_debug_load(1, object.path, base_of(object));
  link_after(last) = &object.link_map;
}

void _rtld_linkmap_delete(rtld_obj& object) {
  const LinkMapChange change(rtld_debug::State::kRemoving);
  _rtld_debug_load(0, object.path, base_of(object));
  const link_map_entry& entry = object.link_map;
  link_after(entry.previous) = entry.next;
  if (entry.next != nullptr) entry.next->previous = entry.previous;
}

void kandrel_update_freed_obj_log(const rtld_obj& object) {
  FreedLibraries::Entry& entry = _rtld_list_free.entries[_rtld_list_free.next];
  entry = {.first_block = object.mapbases.front(),
           .block_count = static_cast<int32_t>(object.mapbases.size())};
  std_strlcpy(entry.name, object.path, sizeof entry.name);
  _rtld_list_free.next = (_rtld_list_free.next + 1) % _rtld_list_free.entries.size();
}

}  // namespace kandrel
