// From a library's name to its record: the name rules, the search paths, and where a new record is listed.

#include <cstring>

#include "platform/base/scope.h"
#include "platform/rtld/debugger.h"
#include "platform/rtld/error.h"
#include "platform/rtld/map_object.h"
#include "platform/rtld/src/lists.h"
#include "platform/rtld/src/loader.h"
#include "platform/rtld/src/text.h"
#include "platform/std/format.h"

namespace kandrel {
namespace {

constexpr char kPathSeparator = ':';

// Null when the directory is listed already, or there is no memory.
SearchPath* new_path(const SearchPaths& paths, std::string_view directory) {
  if (paths.find_if([=](const SearchPath& path) { return directory == path.directory.get(); }))
    return nullptr;
  RtldPtr<char> copy = copy_text(directory);
  SearchPath* path = copy ? rtld_new<SearchPath>() : nullptr;
  if (path == nullptr) {
    RTLD_ERROR("failed to add rpath");
    return nullptr;
  }
  path->directory = std::move(copy);
  TRACE_HIGH("added path \"%s\"", path->directory.get());
  return path;
}

rtld_obj* find_library(std::string_view path) {
  return find_object(libraries(), [=](const rtld_obj& library) { return path == library.path; });
}

bool join(ObjectList& list, const char* list_name, rtld_obj& object, bool& is_member) {
  TRACE_HIGH("adding obj %p (%s) to %s list", &object, object.path, list_name);
  is_member = _rtld_objlist_add(list, object);
  return is_member;
}

// Puts the object on the lists that the mode asks for, or on none of them.
bool join_lists(rtld_obj& object, int mode) {
  const bool to_main = (mode & RTLD_MAIN) != 0 && !object.on_main_list;
  const bool to_global = (mode & RTLD_GLOBAL) != 0 && !object.on_global_list;
  if (to_main && !join(_rtld_list_main, "main", object, object.on_main_list)) return false;
  if (!to_global || join(_rtld_list_global, "global", object, object.on_global_list)) return true;
  if (to_main) {
    _rtld_objlist_remove(_rtld_list_main, object);
    object.on_main_list = false;
  }
  return false;
}

// A count at its top takes no further load: wrapped round, it would free a library that others still hold.
rtld_obj* take_reference(rtld_obj& object, int mode) {
  if (object.ref_count == UINT32_MAX) {
    RTLD_ERROR("Too many references to %s", object.path);
    return nullptr;
  }
  if (!join_lists(object, mode)) return nullptr;
  ++object.ref_count;
  return &object;
}

ObjectPtr map_without_lock(const char* path, Bytes image, int mode) {
  const Unlocked unlocked(dlmutex);
  return ObjectPtr(_rtld_map_object(path, image.data(), image.size(), mode));
}

rtld_obj* _rtld_get_object(const char* path, Bytes image, int mode) {
  if (rtld_obj* loaded = find_library(path)) return take_reference(*loaded, mode);

  ObjectPtr object = map_without_lock(path, image, mode);
  if (!object) return nullptr;
  // Another thread may have come to the same path by another name.
  if (rtld_obj* loaded = find_library(path)) return take_reference(*loaded, mode);

  if (!_rtld_digest_dynamic(*object) || take_reference(*object, mode) == nullptr) return nullptr;
  object->pending_init = true;
  append_object(*object);
  _rtld_linkmap_add(*object);
  return object.release();
}

rtld_obj* _rtld_search_and_get_object(const char* name, const char* directory, Bytes image, int mode) {
  const auto size = static_cast<int>(std::strlen(directory) + std::strlen(name) + sizeof "/");
  const RtldPtr<char> path(rtld_new<char>(size));
  if (!path) {
    RTLD_HOOK_ERROR("%s: failed to alloc %d bytes", name, size);
    return nullptr;
  }
  std_snprintf(path.get(), size, "%s%s%s", directory, *directory != '\0' ? "/" : "", name);
  TRACE_HIGH("try %s", path.get());
  return _rtld_get_object(path.get(), image, mode);
}

rtld_obj* search(const char* name, const rtld_obj& requester, Bytes image, int mode) {
  TRACE_HIGH("try to load %s from file", name);
  for (const SearchPaths* paths : {&requester.run_paths, &std::as_const(_rtld_default_paths)}) {
    for (const SearchPath& path : *paths) {
      if (rtld_obj* found = _rtld_search_and_get_object(name, path.directory.get(), image, mode))
        return found;
    }
  }
  return nullptr;
}

}  // namespace

constinit SearchPaths _rtld_default_paths;

void _rtld_add_paths(SearchPaths& paths, const char* text) {
  std::string_view rest = text;
  const bool at_end = rest.starts_with(kPathSeparator);
  if (at_end) rest.remove_prefix(1);
  SearchPath* const successor = at_end ? nullptr : paths.front();

  for (bool more = true; more;) {
    const std::string_view directory = rest.substr(0, rest.find(kPathSeparator));
    more = directory.size() < rest.size();
    if (more) rest.remove_prefix(directory.size() + 1);
    SearchPath* path = new_path(paths, directory);
    if (path == nullptr) continue;
    if (successor != nullptr) {
      path->link_before(*successor);
    } else {
      paths.push_back(*path);
    }
  }
}

rtld_obj* _rtld_load_library(const char* name, const rtld_obj& requester, Bytes image, int mode) {
  const std::string_view text = name;
  const bool is_path = text.find('/') != std::string_view::npos;
  if (is_path && !text.starts_with('/') && !text.starts_with("./")) {
    RTLD_HOOK_ERROR("Absolute path or ./obj_name required for shared object %s", name);
    return nullptr;
  }
  rtld_obj* object = is_path ? _rtld_get_object(name, image, mode) : search(name, requester, image, mode);
  if (object != nullptr) _rtld_error_clear();
  return object;
}

}  // namespace kandrel
