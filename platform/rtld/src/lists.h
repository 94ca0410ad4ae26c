// The lists through which the loader finds its records.
//
// Whoever changes a list holds both `dlmutex` and `list_mutex`, so either is enough to walk it. `list_mutex`
// is for those who may run under `dlmutex` or beside it: lazy binding, thread-local variables and the address
// queries. Nothing is logged, allocated or called back under it.
#pragma once

#include "platform/base/mutex.h"
#include "platform/rtld/object.h"

namespace kandrel {

extern constinit PiMutex list_mutex;

// The crash path walks the lists even when it cannot have their lock: the thread that holds it may be dead.
inline std::unique_lock<PiMutex> lock_lists_if_free() { return {list_mutex, std::try_to_lock}; }

extern constinit rtld_obj _rtld_objself;
extern constinit rtld_obj* _rtld_objlist;  // the shell, then the libraries from the oldest on
extern constinit ObjectList _rtld_list_main;
extern constinit ObjectList _rtld_list_global;

inline bool loader_started() { return _rtld_objself.on_main_list; }

// The records from one on, for a range-based loop, which must not free the one that it is visiting.
struct ObjectsFrom {
  rtld_obj* object;

  [[nodiscard]] ObjectsFrom begin() const { return *this; }
  [[nodiscard]] static ObjectsFrom end() { return {nullptr}; }
  rtld_obj& operator*() const { return *object; }
  void operator++() { object = object->next; }
  bool operator==(const ObjectsFrom&) const = default;
};

inline ObjectsFrom libraries() { return {_rtld_objself.next}; }

// The first record that `matches`, or null.
template <typename Predicate>
rtld_obj* find_object(ObjectsFrom objects, Predicate matches) {
  for (rtld_obj& object : objects) {
    if (matches(object)) return &object;
  }
  return nullptr;
}

// Visits the loaded libraries that `object` needs directly, in the order in which it names them.
template <typename Visit>
void for_each_needed(const rtld_obj& object, Visit visit) {
  for (const NeededEntry& entry : object.needed) {
    if (entry.object != nullptr) visit(*entry.object);
  }
}

// Whether `holds` is true of one of them; it is not asked about those after that one.
template <typename Predicate>
bool any_needed(const rtld_obj& object, Predicate holds) {
  return object.needed.find_if([&](const NeededEntry& entry) {
    return entry.object != nullptr && holds(*entry.object);
  }) != nullptr;
}

// Directly or through others. The loader admits no cycle, so every such walk ends.
bool needs(const rtld_obj& user, const rtld_obj& library);

// These take `list_mutex` themselves. Without memory, `_rtld_objlist_add` sets the loader error.
[[nodiscard]] bool _rtld_objlist_add(ObjectList& list, rtld_obj& object);
void _rtld_objlist_remove(ObjectList& list, const rtld_obj& object);
void append_object(rtld_obj& object);
void unlink_object(const rtld_obj& object);

// Makes `root` the root of a dependency graph with all that it needs. A failure leaves no graph.
[[nodiscard]] bool _rtld_init_dag(rtld_obj& root);

// Takes the object out of every graph, its own included.
void leave_dags(rtld_obj& object);

// These need one of the two locks.
ObjectEntry* _rtld_objlist_find(const ObjectList& list, const rtld_obj& object);
rtld_obj* _rtld_obj_from_addr(uintptr_t address);
rtld_obj* object_of_handle(const void* handle);

}  // namespace kandrel
