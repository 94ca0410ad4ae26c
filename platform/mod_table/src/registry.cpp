#include "platform/mod_table/src/registry.h"

#include "platform/base/mutex.h"

namespace kandrel {
namespace {

// The name follows each record.
struct static_mod {
  UT_hash_handle hh;
  ModuleEntry entry;
};

struct const_mod {
  UT_hash_handle hh;
  ModuleEntry entry;
  uint32_t handle;
};

struct Registry {
  Mutex mutex;
  HashTable<static_mod> override_mods;
  HashTable<static_mod> static_mods;
  HashTable<const_mod> const_mods;
  std::atomic<uint32_t> highest_const = 0;  // spares the calls of opened modules the mutex

  HashTable<static_mod>& of(BuiltIn kind) { return kind == BuiltIn::kOverride ? override_mods : static_mods; }
};

constinit Registry static_mod_table;

// Neither addition makes the panic check: it may stop the thread for good, so the callers make it once the
// mutex is released.

// False when the table has no room.
bool add_built_in_under_mutex(BuiltIn kind, static_mod& record, size_t name_length, const char* caller) {
  const std::lock_guard guard(static_mod_table.mutex);
  const HashKey key = HashKey::text({text_behind(record), name_length});
  return static_mod_table.of(kind).add(record, key, caller);
}

// OBU_EEXITING when the handle is taken, OBU_ENOMEM when the table has no room.
Status add_const_under_mutex(const_mod& record, const char* caller) {
  const std::lock_guard guard(static_mod_table.mutex);
  HashTable<const_mod>& table = static_mod_table.const_mods;
  stop_if_corrupt(table, caller);
  if (table.find(HashKey::value(record.handle)) != nullptr) return OBU_EEXITING;
  if (!table.add(record, HashKey::value(record.handle), caller)) return OBU_ENOMEM;
  stop_if_corrupt(table, caller);
  if (record.handle > static_mod_table.highest_const) static_mod_table.highest_const = record.handle;
  return OBU_SUCCESS;
}

Status add_built_in(BuiltIn kind, std::string_view name, ModuleEntry entry, const char* caller) {
  auto record = make_with_text<static_mod>(name, name.size() + 1);
  REQUIRE(record != nullptr, OBU_ERPCHEAP);
  record->entry = entry;
  REQUIRE(add_built_in_under_mutex(kind, *record, name.size(), caller), OBU_ENOMEM);
  std::ignore = record.release();
  return OBU_SUCCESS;
}

Status add_const(uint32_t handle, std::string_view name, ModuleEntry entry, const char* caller) {
  auto record = make_with_text<const_mod>(name, name.size() + 1);
  REQUIRE(record != nullptr, OBU_ERPCHEAP);
  record->entry = entry;
  record->handle = handle;
  const Status added = add_const_under_mutex(*record, caller);
  if (added == OBU_EEXITING) return added;  // a handle registered twice passes no panic check
  REQUIRE(added == OBU_SUCCESS, added);
  std::ignore = record.release();
  return OBU_SUCCESS;
}

Status static_mod_add(BuiltIn kind, const char* name, ModuleEntry entry) {
  return LOG_IF_FAILED(add_built_in(kind, name, entry, __func__), "Error 0x%x: %s failed", __func__);
}

Status static_mod_table_register_const_handle(uint32_t handle, const char* name, ModuleEntry entry) {
  return LOG_IF_FAILED(add_const(handle, name, entry, __func__), "Error 0x%x: %s failed", __func__);
}

template <typename Record>
std::optional<ModuleEntry> find_entry(const HashTable<Record>& table, HashKey key) {
  const std::lock_guard guard(static_mod_table.mutex);
  const Record* record = table.find(key);
  if (record == nullptr) return std::nullopt;
  return record->entry;
}

template <typename Record>
void free_all(HashTable<Record>& table) {
  for (Record& record : table) {
    table.remove(record);
    rpc_free(&record);
  }
}

// The registry is valid from the start, so a service may also register before this.
Status mod_table_ctor() { return OBU_SUCCESS; }

void mod_table_dtor() {
  const std::lock_guard guard(static_mod_table.mutex);
  free_all(static_mod_table.static_mods);
  free_all(static_mod_table.override_mods);
  free_all(static_mod_table.const_mods);
  static_mod_table.highest_const = 0;
}

}  // namespace

DEFINE_PLATFORM_LIB(mod_table, mod_table_ctor, mod_table_dtor)

constinit ModuleNotices mNotify;

Status mod_table_register_static_override(const char* name, skel_invoke entry) {
  return static_mod_add(BuiltIn::kOverride, name, {.invoke = entry});
}

Status mod_table_register_static_override1(const char* uri, skel_handle_invoke entry) {
  return static_mod_add(BuiltIn::kOverride, uri, {.handle_invoke = entry});
}

Status mod_table_register_static(const char* name, skel_invoke entry) {
  return static_mod_add(BuiltIn::kStatic, name, {.invoke = entry});
}

Status mod_table_register_static1(const char* uri, skel_handle_invoke entry) {
  return static_mod_add(BuiltIn::kStatic, uri, {.handle_invoke = entry});
}

Status mod_table_register_const_handle(uint32_t handle, const char* name, skel_invoke entry) {
  return static_mod_table_register_const_handle(handle, name, {.invoke = entry});
}

Status mod_table_register_const_handle1(uint32_t handle, uint64_t h64, const char* name,
                                        skel_handle_invoke entry) {
  return static_mod_table_register_const_handle(handle, name, {.handle_invoke = entry, .h64 = h64});
}

Status module_register_notify(ModuleOpenNotice open, ModuleCloseNotice close, MethodNotice begin,
                              MethodNotice end) {
  mNotify.open = open;
  mNotify.close = close;
  mNotify.begin = begin;
  mNotify.end = end;
  return OBU_SUCCESS;
}

std::optional<ModuleEntry> find_built_in(BuiltIn kind, std::string_view name) {
  return find_entry(static_mod_table.of(kind), HashKey::text(name));
}

std::optional<ModuleEntry> find_const_handle(uint32_t handle) {
  if (handle > static_mod_table.highest_const) return std::nullopt;
  return find_entry(static_mod_table.const_mods, HashKey::value(handle));
}

}  // namespace kandrel
