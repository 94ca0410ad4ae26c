// The modules that this process has opened. Their table lies in process-local storage, whose teardown ends
// those that are still open.
#pragma once

#include "platform/base/mutex.h"
#include "platform/mod_table/src/registry.h"
#include "platform/mod_table/uri.h"

namespace kandrel {

// Destroying it closes the module's own handle and unloads its library.
struct open_mod {
  open_mod() = default;
  open_mod(const open_mod&) = delete;
  open_mod& operator=(const open_mod&) = delete;
  ~open_mod();

  void* dlhandle = nullptr;  // null for a built-in module
  ModuleEntry entry;
  uint32_t key = 0;  // the handle
  UT_hash_handle hh{};
  int32_t refs = 1;  // one until the close, and one for each call in flight
  bool closed = false;
  uri_parts parts;            // all empty for a module that was found under its exact name
  const char* uri = nullptr;  // behind the record, as are the parts
};

using OpenModPtr = RpcPtr<open_mod>;

// A record with a copy of `uri`, in `room` bytes.
OpenModPtr make_open_mod(std::string_view uri, size_t room);

// Room for any name that is formed from a URI, or for the URI and its canonical form.
constexpr size_t name_room(std::string_view uri) {
  constexpr size_t kRoomForAffixes = 53;
  return 2 * uri.size() + kRoomForAffixes;
}

// Methods 0 and 1 of a handle-style module. Both do nothing for an old-style one, and the close also when the
// open produced no handle.
Status open_mod_handle_open(ModuleEntry& entry, const char* uri);
void open_mod_handle_close(ModuleEntry& entry);

struct open_mod_table {
  Mutex mutex;  // guards the table, and `refs` and `closed` of its modules
  HashTable<open_mod> open_mods;

  // The caller holds the mutex.
  open_mod* find(uint32_t handle) const { return open_mods.find(HashKey::value(handle)); }

  // Gives the module a handle and takes it over; a failure leaves it with the caller.
  Status enter(OpenModPtr& module, int32_t& handle, const char* caller);

  // The caller holds the mutex. With the last reference it gets the module, to end it outside the mutex.
  OpenModPtr drop_reference(open_mod& module);
};

Status find_or_create_open_mod_table(open_mod_table*& table);
Status find_open_mod_table(open_mod_table*& table);

}  // namespace kandrel
