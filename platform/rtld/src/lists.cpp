#include "platform/rtld/src/lists.h"

#include "platform/rtld/error.h"
#include "platform/rtld/skel_name.h"
#include "platform/rtld/src/blocks.h"

namespace kandrel {
namespace {

// The log line counts an entry as its link and its record, whatever else ours holds.
constexpr uint32_t kObjectEntrySize = 8;

// The link that points at `object`; that at the end of the list for null.
rtld_obj*& link_to(const rtld_obj* object) {
  rtld_obj** link = &_rtld_objlist;
  while (*link != object) link = &(*link)->next;
  return *link;
}

bool _rtld_init_dag1(rtld_obj& root, rtld_obj& object) {
  if (!object.on_main_list) {
    if (_rtld_objlist_find(object.dags, root) != nullptr) return true;
    if (!_rtld_objlist_add(object.dags, root) || !_rtld_objlist_add(root.dag_members, object)) return false;
  }
  return !any_needed(object, [&](rtld_obj& needed) { return !_rtld_init_dag1(root, needed); });
}

void dissolve_dag(rtld_obj& root) {
  for (rtld_obj& library : libraries()) {
    _rtld_objlist_remove(library.dags, root);
    _rtld_objlist_remove(root.dag_members, library);
  }
}

}  // namespace

constinit PiMutex list_mutex;
constinit rtld_obj _rtld_objself = {.path = kShellObjectName, .path_length = sizeof kShellObjectName - 1};
constinit rtld_obj* _rtld_objlist = nullptr;
constinit ObjectList _rtld_list_main;
constinit ObjectList _rtld_list_global;

bool needs(const rtld_obj& user, const rtld_obj& library) {
  return any_needed(user,
                    [&](const rtld_obj& needed) { return &needed == &library || needs(needed, library); });
}

bool _rtld_objlist_add(ObjectList& list, rtld_obj& object) {
  auto* entry = rtld_new<ObjectEntry>();
  if (entry == nullptr) {
    RTLD_ERROR("failed to malloc (0x%X B)", kObjectEntrySize);
    return false;
  }
  entry->object = &object;
  const std::lock_guard guard(list_mutex);
  list.push_back(*entry);
  return true;
}

ObjectEntry* _rtld_objlist_find(const ObjectList& list, const rtld_obj& object) {
  return list.find_if([&](const ObjectEntry& entry) { return entry.object == &object; });
}

void _rtld_objlist_remove(ObjectList& list, const rtld_obj& object) {
  const RtldPtr<ObjectEntry> entry(_rtld_objlist_find(list, object));
  if (!entry) return;
  const std::lock_guard guard(list_mutex);
  entry->unlink();
}

void append_object(rtld_obj& object) {
  const std::lock_guard guard(list_mutex);
  link_to(nullptr) = &object;
}

void unlink_object(const rtld_obj& object) {
  const std::lock_guard guard(list_mutex);
  link_to(&object) = object.next;
}

bool _rtld_init_dag(rtld_obj& root) {
  if (_rtld_init_dag1(root, root)) return true;
  dissolve_dag(root);
  return false;
}

void leave_dags(rtld_obj& object) {
  dissolve_dag(object);
  for (rtld_obj& root : libraries()) _rtld_objlist_remove(root.dag_members, object);
}

// The shell's block reaches to the top of the address space, so it comes last.
rtld_obj* _rtld_obj_from_addr(uintptr_t address) {
  const auto holds = [=](const rtld_obj& object) {
    return block_of_placed_address(object, address) != nullptr;
  };
  if (rtld_obj* library = find_object(libraries(), holds)) return library;
  return holds(_rtld_objself) ? &_rtld_objself : nullptr;
}

rtld_obj* object_of_handle(const void* handle) {
  return find_object({_rtld_objlist}, [=](const rtld_obj& object) { return &object == handle; });
}

}  // namespace kandrel
