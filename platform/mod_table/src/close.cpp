#include "platform/kandrel_heap/user_heap.h"
#include "platform/mod_table/src/loading_vote.h"
#include "platform/mod_table/src/open_modules.h"
#include "platform/mod_table/src/text.h"
#include "platform/rtld/dl.h"

namespace kandrel {
namespace {

constexpr const char* kClose = "open_mod_table_close";

// Drops the reference of the open. When that was the last, hands out the module with the vote cast.
Status retire(open_mod_table& table, uint32_t handle, OpenModPtr& ended, LoadingVote& vote) {
  const std::lock_guard guard(table.mutex);
  open_mod* module = table.find(handle);
  // The references of a closed module belong to its running calls.
  REQUIRE(module != nullptr && !module->closed, OBU_ENOTOPENED);
  module->closed = true;

  ended = table.drop_reference(*module);
  if (ended == nullptr) {
    TRACE_HIGH("%s: Invokes pending:%d for uri:%s", kClose, module->refs, module->uri);
    return OBU_SUCCESS;
  }
  TRACE_HIGH("%s: deleting %s %p", kClose, module->uri, static_cast<void*>(module));
  if (!module->parts.file.empty()) vote.cast(module->parts.file.data());
  notify(mNotify.close, module->dlhandle);
  return OBU_SUCCESS;
}

Status unload(open_mod& module, ErrorText error) {
  if (module.dlhandle == nullptr) return OBU_SUCCESS;
  UnloadDump leaks;
  kandrel_user_heap_get_block_info(UnloadPhase::kBefore, module.parts.file.data(), leaks);
  const Status result = dlclose(std::exchange(module.dlhandle, nullptr));
  if (result != OBU_SUCCESS) error.set(dlerror());
  kandrel_user_heap_get_block_info(UnloadPhase::kAfter, module.parts.file.data(), leaks);
  return result;
}

Status open_mod_table_close(open_mod_table& table, uint32_t handle, ErrorText error, int32_t* unload_result) {
  OpenModPtr ended;
  LoadingVote vote;  // its name lies in the module
  if (unload_result != nullptr) *unload_result = OBU_SUCCESS;
  TRY(LOG_IF_FAILED(retire(table, handle, ended, vote), "Error 0x%x: %s failed for handle 0x%llx", kClose,
                    uint64_t{handle}));
  if (ended == nullptr) return OBU_SUCCESS;

  open_mod_handle_close(ended->entry);
  const Status result = unload(*ended, error);
  if (const std::string_view file = ended->parts.file; result == OBU_SUCCESS && !file.empty()) {
    LOG_HIGH("%s: unloaded %.*s ,module %s closed", kClose, TEXT_ARGUMENTS(file), ended->uri);
  }
  if (unload_result != nullptr) *unload_result = result;
  return result;
}

}  // namespace

Status mod_table_close(int32_t handle, char* dlerror, int32_t dlerrorLen, int32_t* nErr) {
  const ErrorText error(dlerror, dlerrorLen);
  open_mod_table* table = nullptr;
  Status result = find_open_mod_table(table);
  if (result == OBU_SUCCESS)
    result = open_mod_table_close(*table, static_cast<uint32_t>(handle), error, nErr);
  if (result != OBU_SUCCESS) {
    const std::string_view reason = error.text();
    LOG_ERROR("Error 0x%x: %s failed for handle 0x%x (%.*s)", result, __func__, handle,
              TEXT_ARGUMENTS(reason));
  }
  return result;
}

}  // namespace kandrel
