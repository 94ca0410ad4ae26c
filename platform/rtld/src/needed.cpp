// Loads the libraries that a library needs.

#include "platform/base/scope.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/lists.h"
#include "platform/rtld/src/loader.h"
#include "platform/rtld/src/loading_name.h"

namespace kandrel {
namespace {

// Refuses a library that would close a cycle. The name locks miss one that was opened by another name.
rtld_obj* load_acyclic(const char* name, const rtld_obj& user, int mode) {
  rtld_obj* library = _rtld_load_library(name, user, {}, mode);
  if (library == nullptr || (library != &user && !needs(*library, user))) return library;
  --library->ref_count;
  return nullptr;
}

bool load_needed(const rtld_obj& user, NeededEntry& entry, const char* name, int mode) {
  LoadingName loading;
  bool locked = false;
  {
    const Unlocked unlocked(dlmutex);
    if (!loading.enter(name)) return false;
    locked = loading.lock();
  }
  rtld_obj* library = locked ? load_acyclic(name, user, mode) : nullptr;
  if (library == nullptr) {
    RTLD_ERROR("Failed to load needed library %s", name);
    return false;
  }
  entry.object = library;
  if (_rtld_load_needed_objects(*library, library->open_flags)) return true;
  --library->ref_count;
  return false;
}

// The entries from `failed` on may name libraries too, but then for another load.
void unref_entries_before(const rtld_obj& object, const NeededEntry& failed) {
  for (const NeededEntry& entry : object.needed) {
    if (&entry == &failed) return;
    if (entry.object != nullptr) _rtld_unref_dag(*entry.object);
  }
}

}  // namespace

bool _rtld_load_needed_objects(rtld_obj& object, int mode) {
  for (NeededEntry& entry : object.needed) {
    const char* name = object.strings + entry.name;
    if (is_builtin(name)) {
      TRACE_HIGH("%s builtin", name);
    } else if (!load_needed(object, entry, name, mode)) {
      LOG_ERROR("dlopen failed for needed library %s with nErr = %d", name, -1);
      unref_entries_before(object, entry);
      return false;
    }
  }
  return true;
}

}  // namespace kandrel
