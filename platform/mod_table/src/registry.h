// What built-in services have registered, and who wants to hear of opens, calls and closes.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "platform/base/hash_table.h"
#include "platform/mod_table/mod_table.h"

namespace kandrel {

// How a module is called. Exactly one of the two entries is set.
struct ModuleEntry {
  skel_invoke invoke = nullptr;
  skel_handle_invoke handle_invoke = nullptr;
  uint64_t h64 = 0;  // the first argument of `handle_invoke`

  bool exists() const { return invoke != nullptr || handle_invoke != nullptr; }
  Status call(uint32_t sc, remote_arg* pra) const {
    return invoke != nullptr ? invoke(sc, pra) : handle_invoke(h64, sc, pra);
  }
};

enum class BuiltIn { kOverride, kStatic };

std::optional<ModuleEntry> find_built_in(BuiltIn kind, std::string_view name);
std::optional<ModuleEntry> find_const_handle(uint32_t handle);

struct ModuleNotices {
  std::atomic<ModuleOpenNotice> open = nullptr;
  std::atomic<ModuleCloseNotice> close = nullptr;
  std::atomic<MethodNotice> begin = nullptr;
  std::atomic<MethodNotice> end = nullptr;
};

extern constinit ModuleNotices mNotify;

template <typename Notice>
void notify(const std::atomic<Notice>& slot, auto... arguments) {
  if (const Notice notice = slot; notice != nullptr) notice(arguments...);
}

// A record with `room` zeroed bytes behind it, which `text_behind` finds and which begin with a copy of
// `text`.
template <typename Record>
RpcPtr<Record> make_with_text(std::string_view text, size_t room) {
  void* block = rpc_calloc(1, sizeof(Record) + room);
  if (block != nullptr) text.copy(static_cast<char*>(block) + sizeof(Record), text.size());
  return RpcPtr<Record>(construct_in<Record>(block));
}

template <typename Record>
char* text_behind(Record& record) {
  return reinterpret_cast<char*>(&record + 1);
}

template <typename Record>
void stop_if_corrupt(const HashTable<Record>& table, const char* caller) {
  if (table.intact()) return;
  LOG_ERROR("%s: Detected corruption in hash table, crashing the system", caller);
  assertion_failed(__FILE__, __LINE__, "0");
}

}  // namespace kandrel
