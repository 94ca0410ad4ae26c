// dlopen: a library and all that it needs are loaded, linked, initialised and announced.

#include "platform/rtld/error.h"
#include "platform/rtld/src/lists.h"
#include "platform/rtld/src/loader.h"
#include "platform/rtld/src/loading_name.h"

namespace kandrel {
namespace {

constexpr int kBindingBits = RTLD_LAZY | RTLD_NOW;

void _rtld_call_init_functions(rtld_obj& object) {
  for_each_needed(object, _rtld_call_init_functions);
  if (object.init_ran || object.init == nullptr) return;
  const LoadTimer timer;
  object.init();
  object.init_ran = true;
  object.times.ctor = timer.elapsed();
}

void _rtld_mark_loaded(rtld_obj& object) {
  const LoadHook announce = dlNotify.load;
  if (std::exchange(object.pending_init, false) && announce != nullptr) {
    announce(object.path, static_cast<int32_t>(object.path_length), &object, load_address_of(&object),
             load_size_of(&object));
  }
  for_each_needed(object, _rtld_mark_loaded);
}

bool link_and_initialise(rtld_obj& object) {
  // A library that came in as a needed one has no graph of its own yet.
  if (object.dag_members.empty() && !_rtld_init_dag(object)) return false;
  if (!object.pending_init) return true;

  const LoadTimer timer;
  if (!_rtld_relocate_objects(object, (object.open_flags & kBindingBits) == RTLD_NOW)) return false;
  object.times.reloc = timer.elapsed();
  _rtld_call_init_functions(object);
  _rtld_mark_loaded(object);
  return true;
}

// A failure gives back every reference of this load, the one on `object` included.
bool complete_load(rtld_obj& object) {
  const LoadTimer timer;
  if (!_rtld_load_needed_objects(object, object.open_flags)) {
    --object.ref_count;
    return false;
  }
  object.times.n_load = timer.elapsed();
  if (link_and_initialise(object)) return true;
  _rtld_unref_dag(object);
  return false;
}

bool may_load(const char* name) {
  if (!loader_started()) return false;
  if (_rtld_vtbl.loading_allowed != nullptr && _rtld_vtbl.loading_allowed() == 0) {
    RTLD_HOOK_ERROR("Dynamic loading not allowed");
    return false;
  }
  if (name == nullptr) RTLD_HOOK_ERROR("Must supply a name when loading a module");
  return name != nullptr;
}

rtld_obj* open_failed(const char* name, int mode, rtld_obj* loaded = nullptr) {
  LOG_ERROR("Error: %s failed for %s (flags %d)", "dlopen_ex", name, mode);
  if (loaded != nullptr) _rtld_unload_object(*loaded);
  return nullptr;
}

rtld_obj* open_library(const char* name, Bytes image, int mode) {
  const LoadTimer whole;
  LoadingName loading;
  if (!may_load(name) || !loading.enter(name) || !loading.lock()) return open_failed(name, mode);
  const std::lock_guard guard(dlmutex);
  _rtld_error_clear();

  const LoadTimer search;
  rtld_obj* object = _rtld_load_library(name, _rtld_objself, image, mode);
  if (object == nullptr) return open_failed(name, mode);
  object->times.dlo_start = whole.start();
  object->times.load = search.elapsed();
  if (!complete_load(*object)) return open_failed(name, mode, object);

  ++object->open_count;
  object->times.dl = whole.elapsed();
  if (_rtld_vtbl.time_us != nullptr) log_open_times(*object);
  return object;
}

void* dlopen_ex(const char* name, Bytes image, int mode) {
  rtld_obj* object = open_library(name, image, mode);
  TRACE_HIGH("dlopen %s return obj %x", name, address_of(object));
  return object;
}

}  // namespace

void* dlopen(const char* name, int mode) { return dlopen_ex(name, {}, mode); }

void* dlopenbuf(const char* name, const char* buffer, int length, int mode) {
  if (g_mcdm_caps == kMultiDomainHost) {
    LOG_ERROR("%s: received MCDM Caps %d, dlopenbuf not supported for windows\n", __func__, g_mcdm_caps);
    return nullptr;
  }
  // A negative length would pass for an image that reaches over most of the address space.
  if (buffer != nullptr && length < 0) return open_failed(name, mode);
  const bool has_image = buffer != nullptr && length != 0;
  return dlopen_ex(name, has_image ? Bytes(reinterpret_cast<const uint8_t*>(buffer), length) : Bytes(), mode);
}

}  // namespace kandrel
