// dlclose, and the end of a library's life: its finaliser, and the walk that frees what nobody holds.

#include "platform/pls/pls.h"
#include "platform/rtld/debugger.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/lists.h"
#include "platform/rtld/src/loader.h"

namespace kandrel {
namespace {

void mark_with_needed(rtld_obj& object) {
  if (!std::exchange(object.marked, true)) for_each_needed(object, mark_with_needed);
}

// Marks the libraries that are held, those from `retained` on, and all that these need. The counts alone do
// not tell: a load in progress holds a library before it holds those that it needs.
void mark_staying(rtld_obj* retained = nullptr) {
  for (rtld_obj& library : libraries()) library.marked = false;
  for (rtld_obj& library : libraries()) {
    if (library.ref_count != 0) mark_with_needed(library);
  }
  for (rtld_obj& library : ObjectsFrom{retained}) mark_with_needed(library);
}

bool finaliser_due(const rtld_obj& object) {
  return !object.marked && object.fini != nullptr && object.init_ran;
}

bool has_user_to_finalise(const rtld_obj& object) {
  const auto comes_first = [&](const rtld_obj& user) { return finaliser_due(user) && needs(user, object); };
  return find_object(libraries(), comes_first) != nullptr;
}

void finalise(rtld_obj& object) {
  const LoadTimer timer;
  if (const UnloadHook announce = dlNotify.unload) announce(&object);
  object.fini();
  object.pending_init = true;
  object.init_ran = false;
  object.times.dtor = timer.elapsed();
}

// A library that is passed over is reached again through the user that it had to wait for.
void _rtld_call_fini_functions(rtld_obj& object) {
  if (finaliser_due(object) && !has_user_to_finalise(object)) finalise(object);
  for_each_needed(object, _rtld_call_fini_functions);
}

void leave_global_list(rtld_obj& object) {
  if (std::exchange(object.on_global_list, false)) _rtld_objlist_remove(_rtld_list_global, object);
}

void free_library(rtld_obj& library, const LoadTimer& timer) {
  if (_rtld_vtbl.time_us != nullptr) {
    library.times.unload = timer.elapsed();
    LOG_HIGH("PERF: unloading: %s, dtor:%llu us, total_unload_time_us: %llu us", library.path,
             library.times.dtor, library.times.unload);
  }
  kandrel_update_freed_obj_log(library);
  if (_rtld_vtbl.library_released != nullptr) _rtld_vtbl.library_released(library.path);

  leave_dags(library);
  leave_global_list(library);
  _rtld_objlist_remove(_rtld_list_main, library);
  _rtld_linkmap_delete(library);
  unlink_object(library);
  for (const rtld_mapbase& block : library.mapbases) pls_forget_destructors(block.executable, block.size);
  _rtld_obj_free(&library);
}

// The first library with thread-exit destructors ends the walk. It keeps its dependency graph, since those
// destructors may still bind lazily.
void free_unheld_libraries(const LoadTimer& timer) {
  rtld_obj* retained = find_object(libraries(), [](const rtld_obj& one) { return one.destructor_count > 0; });
  mark_staying(retained);
  while (rtld_obj* unheld = find_object(libraries(), [](const rtld_obj& one) { return !one.marked; })) {
    free_library(*unheld, timer);
  }
  if (retained == nullptr) return;
  _rtld_error("TLS dtor reference, library is retained\n");
  TRACE_HIGH("TLS_DTOR: requires retaining %s", retained->path);
}

// The library that now has one destructor more or less, or null.
rtld_obj* count_destructor(const void* address, int delta) {
  rtld_obj* object = _rtld_obj_from_addr(address_of(address));
  if (object == nullptr) {
    TRACE_HIGH("TLS_DTOR: %s No object", "__dl_cxa_refcount");
    return nullptr;
  }
  if (object->destructor_count == (delta > 0 ? INT32_MAX : 0)) {
    _rtld_error("Reference count %s", delta > 0 ? "overflow" : "underflow");
    return nullptr;
  }
  object->destructor_count += delta;
  TRACE_LOW("TLS_DTOR: cxa_refcount %d", object->destructor_count);
  return object;
}

}  // namespace

void _rtld_unref_dag(rtld_obj& object) {
  if (object.ref_count == 0) return;
  --object.ref_count;
  for_each_needed(object, _rtld_unref_dag);
}

// A load that failed has run no initialiser, so none of its own libraries is finalised here.
void _rtld_unload_object(rtld_obj& root) {
  if (root.ref_count != 0) return;
  const LoadTimer timer;
  mark_staying();
  _rtld_call_fini_functions(root);
  leave_global_list(root);
  free_unheld_libraries(timer);
}

int dlclose(void* handle) {
  const std::lock_guard guard(dlmutex);
  rtld_obj* object = _rtld_dlcheck(handle);
  if (object == nullptr) {
    RTLD_HOOK_ERROR("dlclose passed bad handle %p", handle);
    return -1;
  }
  --object->open_count;
  _rtld_unref_dag(*object);
  _rtld_unload_object(*object);
  return 0;
}

void __dl_cxa_refcount(const void* address, int delta) {
  if (delta == 0) return;
  if (delta != 1 && delta != -1) {
    _rtld_error("Reference count input error, delta out of range");
    return;
  }
  TRACE_LOW("%s: delta = %d", __func__, delta);
  if (dlmutex.held_by_caller()) {
    // From an initialiser or a finaliser, under which nothing may be freed.
    count_destructor(address, delta);
    return;
  }
  const std::lock_guard guard(dlmutex);
  rtld_obj* object = count_destructor(address, delta);
  if (object != nullptr && object->destructor_count == 0) _rtld_unload_object(*object);
}

}  // namespace kandrel
