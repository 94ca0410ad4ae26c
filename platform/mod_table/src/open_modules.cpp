#include "platform/mod_table/src/open_modules.h"

#include <kandrel/pls.h>

#include <cstring>

#include "platform/kandrel_heap/user_heap.h"
#include "platform/rtld/dl.h"

namespace kandrel {
namespace {

int construct_table(void* /*ctx*/, void* data) {
  construct_in<open_mod_table>(data);
  return OBU_SUCCESS;
}

void destroy_table(void* data) {
  auto& table = *static_cast<open_mod_table*>(data);
  const std::lock_guard guard(table.mutex);
  for (open_mod& module : table.open_mods) {
    table.open_mods.remove(module);
    const OpenModPtr ended(&module);
  }
}

uintptr_t table_type() { return reinterpret_cast<uintptr_t>(construct_table); }

// False when the table has no room. The caller makes the panic check once the mutex is released, since it may
// stop the thread for good.
bool enter_under_mutex(open_mod_table& table, OpenModPtr& module, int32_t& handle, const char* caller) {
  const std::lock_guard guard(table.mutex);
  stop_if_corrupt(table.open_mods, caller);
  module->key = address_of(module.get());
  while (table.find(module->key) != nullptr || find_const_handle(module->key)) ++module->key;
  const bool first = table.open_mods.empty();
  if (!table.open_mods.add(*module, HashKey::value(module->key), caller)) return false;
  stop_if_corrupt(table.open_mods, caller);
  if (first && module->dlhandle != nullptr) kandrel_user_heap_set_marker(0, kFirstLeakInstance);
  handle = static_cast<int32_t>(module.release()->key);
  return true;
}

}  // namespace

open_mod::~open_mod() {
  open_mod_handle_close(entry);
  if (dlhandle != nullptr) dlclose(dlhandle);
}

OpenModPtr make_open_mod(std::string_view uri, size_t room) {
  OpenModPtr module = make_with_text<open_mod>(uri, room);
  if (module != nullptr) module->uri = text_behind(*module);
  return module;
}

Status open_mod_handle_open(ModuleEntry& entry, const char* uri) {
  if (entry.handle_invoke == nullptr) return OBU_SUCCESS;
  uint32_t length = std::strlen(uri) + 1;
  remote_arg arguments[] = {
      {.buf = {&length, sizeof(length)}}, {.buf = {const_cast<char*>(uri), length}}, {.h64 = 0}};
  const Status result = entry.handle_invoke(0, REMOTE_SC_OPEN, arguments);
  if (result == OBU_SUCCESS) entry.h64 = arguments[2].h64;
  TRACE_HIGH("allocated %llx", entry.h64);
  return result;
}

void open_mod_handle_close(ModuleEntry& entry) {
  if (entry.h64 == 0) return;
  TRACE_HIGH("releasing %llx", entry.h64);
  remote_arg argument{.h64 = std::exchange(entry.h64, 0)};
  entry.handle_invoke(0, REMOTE_SC_CLOSE, &argument);
}

Status open_mod_table::enter(OpenModPtr& module, int32_t& handle, const char* caller) {
  REQUIRE(enter_under_mutex(*this, module, handle, caller), OBU_ENOMEM);
  return OBU_SUCCESS;
}

OpenModPtr open_mod_table::drop_reference(open_mod& module) {
  if (--module.refs != 0) return nullptr;
  open_mods.remove(module);
  return OpenModPtr(&module);
}

Status find_or_create_open_mod_table(open_mod_table*& table) {
  void* data = nullptr;
  TRY(ZEB_pls_add_lookup(table_type(), 0, sizeof(open_mod_table), construct_table, nullptr, destroy_table,
                         &data));
  table = static_cast<open_mod_table*>(data);
  return OBU_SUCCESS;
}

Status find_open_mod_table(open_mod_table*& table) {
  void* data = nullptr;
  TRY(ZEB_pls_lookup(table_type(), 0, &data));
  table = static_cast<open_mod_table*>(data);
  return OBU_SUCCESS;
}

}  // namespace kandrel
