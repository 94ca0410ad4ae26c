// The questions that are asked of a library's handle: dlsym and dlinfo.

#include <cstring>

#include "platform/rtld/debugger.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/blocks.h"
#include "platform/rtld/src/lists.h"
#include "platform/rtld/src/loader.h"
#include "platform/rtld/src/lookup.h"
#include "port/processor.h"

namespace kandrel {
namespace {

bool stands_for_caller(const void* handle) {
  return handle == nullptr || handle == RTLD_NEXT || handle == RTLD_DEFAULT || handle == RTLD_SELF;
}

// What `read` answers about the object behind a handle, which cannot be freed meanwhile.
template <typename Read>
auto read_object(const void* handle, Read read) {
  const std::lock_guard guard(list_mutex);
  const rtld_obj* object = object_of_handle(handle);
  return object != nullptr ? read(*object) : std::invoke_result_t<Read, const rtld_obj&>{};
}

Definition look_in_needed(const SymbolQuery& query, const rtld_obj& object) {
  Definition found;
  any_needed(object, [&](const rtld_obj& needed) {
    found = _rtld_symlook_obj(query, needed);
    return found.symbol != nullptr;
  });
  return found;
}

Definition look_up(const SymbolQuery& query, const void* handle, const rtld_obj& start) {
  if (handle == RTLD_DEFAULT) return _rtld_symlook_default(query, start);
  if (handle == RTLD_NEXT) return look_in_needed(query, start);
  const Definition own = _rtld_symlook_obj(query, start);
  return own || handle != RTLD_SELF ? own : look_in_needed(query, start);
}

const rtld_obj* calling_object(uintptr_t return_address) {
  const rtld_obj* object = _rtld_obj_from_addr(return_address);
  if (object == nullptr) RTLD_HOOK_ERROR("cannot determine caller's shared object");
  return object;
}

void* address_for_thread(Definition found) {
  if (found.symbol->type() != elf::SymbolType::kThreadLocal) {
    return pointer_to(_rtld_elfva_to_sysva(*found.object, found.symbol->st_value));
  }
  const tls_index index{found.object->tls.index, found.symbol->st_value};
  return __tls_get_addr(&index);
}

int answer(void* out, uint32_t value) {
  std::memcpy(out, &value, sizeof value);
  return 0;
}

int answer_unless_zero(void* out, uint32_t value) {
  answer(out, value);
  return value != 0 ? 0 : -1;
}

uint32_t graph_island_mode(const rtld_obj& root) {
  const ObjectEntry* member =
      root.dag_members.find_if([](const ObjectEntry& entry) { return entry.object->island_mode != 0; });
  return member != nullptr ? member->object->island_mode : 0;
}

int answer_island_mode(const void* handle, int request, void* out) {
  if (stands_for_caller(handle)) return answer(out, 0);
  if (_rtld_dlcheck(handle) == nullptr) return -1;
  if (request == RTLD_DI_ISLAND_MODE) {
    return answer(out, read_object(handle, [](const rtld_obj& object) { return object.island_mode; }));
  }
  const uint32_t mode = read_object(handle, graph_island_mode);
  return mode != 0 ? answer(out, mode) : 0;
}

}  // namespace

rtld_obj* _rtld_dlcheck(const void* handle) {
  {
    const std::lock_guard guard(list_mutex);
    rtld_obj* object = object_of_handle(handle);
    if (object != nullptr && object->open_count != 0) return object;
  }
  RTLD_HOOK_ERROR("invalid shared object handle %p", handle);
  return nullptr;
}

uint32_t load_address_of(const void* handle) {
  const auto [base, blocks] = read_object(
      handle, [](const rtld_obj& object) { return std::pair(base_of(object), object.mapbases.size()); });
  if (blocks <= 1) return base;
  RTLD_HOOK_ERROR("can't calc load address, elf split into multiple blocks");
  return 0;
}

uint32_t load_size_of(const void* handle) { return read_object(handle, mapped_size); }

[[gnu::noinline]] void* dlsym(void* handle, const char* name) {
  if (name == nullptr) {
    RTLD_HOOK_ERROR("invalid name passed to dlsym");
    return nullptr;
  }
  const uintptr_t caller = pointer_to<port::StackFrame>(port::frame_pointer())->return_address();
  const SymbolQuery query(name);
  const std::lock_guard guard(dlmutex);
  if (is_blacklisted(name)) {
    RTLD_HOOK_ERROR("symbol %s is blacklisted", name);
    return nullptr;
  }
  const rtld_obj* start = stands_for_caller(handle) ? calling_object(caller) : _rtld_dlcheck(handle);
  if (start == nullptr) return nullptr;
  if (const Definition found = look_up(query, handle, *start)) return address_for_thread(found);
  RTLD_HOOK_ERROR("Undefined symbol \"%s\"", name);
  return nullptr;
}

int dlinfo(void* handle, int request, void* out) {
  if (out == nullptr) {
    RTLD_HOOK_ERROR("NULL output pointer in dlinfo");
    return -1;
  }
  switch (request) {
    case RTLD_DI_ISLAND_MODE:
    case RTLD_DI_GRAPH_ISLAND_MODE:
      return answer_island_mode(handle, request, out);
    case RTLD_DI_LOAD_ADDR:
      return answer_unless_zero(out, load_address_of(handle));
    case RTLD_DI_LOAD_SIZE:
      return answer_unless_zero(out, load_size_of(handle));
    default:
      RTLD_HOOK_ERROR("unrecognized request");
      return -1;
  }
}

}  // namespace kandrel
