// What the runtime linker's hooks ask of the platform driver.

#include "platform/base/bounds.h"
#include "platform/exports/mapping.h"
#include "platform/exports/platform_zox.h"
#include "platform/exports/src/platform_client.h"
#include "platform/kandrel_heap/heap.h"

namespace kandrel {

port::preload_entry* get_preload_list_zox(uint32_t* count, port::PreloadState* state) {
  using Entry = port::preload_entry;
  if (!platform_ready()) return pointer_to<Entry>(kNoPreloadDriver);
  if (platform_driver.invoke(PlatformMethod::kPreloadState, state, count) != OBU_SUCCESS) return nullptr;
  if (*count == 0) return nullptr;

  RpcPtr<Entry> list(static_cast<Entry*>(rpc_calloc(*count, sizeof(Entry))));
  if (!list) {
    crash_on_err_code(OBU_ENOMEM);
    return nullptr;
  }
  const Status status =
      platform_driver.invoke(PlatformMethod::kPreloadList, list.get(), *count * sizeof(Entry));
  return status == OBU_SUCCESS ? list.release() : nullptr;
}

Status map_and_get_preload_data_zox(port::preload_request* request, port::preload_data* data) {
  return platform_call_or(kPlatformFailed, PlatformMethod::kMapPreloaded, request, data, data->seg_info,
                          data->pHdrs);
}

void* rtld_mmap_shared_zox(void* /*address*/, size_t /*length*/, int /*protection*/, int /*flags*/,
                           int /*fd*/, uint32_t /*offset*/, void* /*context*/) {
  return pointer_to(UINTPTR_MAX);
}

Status rtld_munmap_shared_zox(void* address, size_t length, const port::rtld_map_desc* desc) {
  if (desc != nullptr && (desc->mode & port::kSharedLoadMode) != 0) return OBU_ENOTOFFERED;
  return platform_call_logged(__func__, PlatformMethod::kUnmapSharedImage, address, length, desc);
}

Status rtld_map_shell_symtab_zox(void* record) {
  return platform_call_logged(__func__, PlatformMethod::kMapShellSymbols, record);
}

Status rtld_unmap_shell_symtab_zox(void* record) {
  return platform_call_logged(__func__, PlatformMethod::kUnmapShellSymbols, record);
}

}  // namespace kandrel
