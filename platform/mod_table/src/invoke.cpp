#include "platform/kandrel_jov/trace.h"
#include "platform/mod_table/src/open_modules.h"

namespace kandrel {
namespace {

// Keeps an opened module alive during a call, and ends it when it was closed meanwhile.
class ModuleReference {
 public:
  explicit ModuleReference(open_mod_table& table) : table_(table) {}
  ModuleReference(const ModuleReference&) = delete;
  ModuleReference& operator=(const ModuleReference&) = delete;

  ~ModuleReference() {
    if (module_ == nullptr) return;
    OpenModPtr ended;  // outlasts the guard
    const std::lock_guard guard(table_.mutex);
    ended = table_.drop_reference(*module_);
  }

  std::optional<ModuleEntry> take(uint32_t handle) {
    const std::lock_guard guard(table_.mutex);
    module_ = table_.find(handle);
    if (module_ == nullptr) return std::nullopt;
    ++module_->refs;
    return module_->entry;
  }

 private:
  open_mod_table& table_;
  open_mod* module_ = nullptr;
};

Status call_module(const ModuleEntry& entry, uint32_t handle, uint32_t sc, remote_arg* pra) {
  const bool opened = handle > kLastConstHandle;
  if (opened) notify(mNotify.begin, handle, REMOTE_SC_METHOD(sc));
  trace_stage("kandrel_msg: mod_table_invoke: begin");
  const Status result = entry.call(sc, pra);
  trace_stage("kandrel_msg: mod_table_invoke: end");
  if (opened) notify(mNotify.end, handle, REMOTE_SC_METHOD(sc));
  return result;
}

Status open_mod_table_handle_invoke(open_mod_table& table, uint32_t handle, uint32_t sc, remote_arg* pra) {
  ModuleReference reference(table);
  std::optional<ModuleEntry> entry = find_const_handle(handle);
  if (!entry) entry = reference.take(handle);

  const Status result = entry ? call_module(*entry, handle, sc, pra) : fail(OBU_ENOMODULE);
  if (result != OBU_SUCCESS && handle != kListenerHandle) {
    LOG_ERROR("Error 0x%x: %s failed for handle 0x%x, sc 0x%x", result, __func__, handle, sc);
  }
  return result;
}

}  // namespace

Status mod_table_invoke(uint32_t handle, uint32_t sc, remote_arg* pra) {
  open_mod_table* table = nullptr;
  TRY(find_or_create_open_mod_table(table));
  const Status result = open_mod_table_handle_invoke(*table, handle, sc, pra);
  TRACE_HIGH("%s: invoke rv handle 0x%x, sc 0x%x, nErr 0x%x", "open_mod_table_handle_invoke", handle, sc,
             result);
  return result;
}

}  // namespace kandrel
