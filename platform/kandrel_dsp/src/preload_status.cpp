#include "platform/kandrel_dsp/src/preload_status.h"

#include <algorithm>
#include <string_view>

#include "platform/base/bounds.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_dsp/startup.h"
#include "platform/kandrel_process/process.h"

namespace kandrel {
namespace {

struct PreloadInfo {
  std::span<const port::preload_entry> entries;
  port::PreloadState state = port::PreloadState::kUnknown;
};

constinit PreloadInfo u_preload_info;

// The application's own build of a library goes before the platform's.
bool is_custom(std::string_view name) {
  uint32_t count = 0;
  const char* const* names = get_custom_dsp_path_libs(&count);
  return names != nullptr && std::any_of(names, names + count, [=](const char* custom) {
           return custom != nullptr && name.starts_with(custom);
         });
}

void fetch_list() {
  uint32_t count = 0;
  const port::preload_entry* const entries = get_preload_list_zox(&count, &u_preload_info.state);
  if (entries != nullptr && address_of(entries) != kNoPreloadDriver)
    u_preload_info.entries = {entries, count};
}

Status look_up(std::string_view name, bool& listed) {
  const std::lock_guard guard(preload_libs_list_mut);
  if (u_preload_info.state == port::PreloadState::kNone) return OBU_SUCCESS;
  if (u_preload_info.state == port::PreloadState::kUnknown) fetch_list();
  REQUIRE(u_preload_info.state == port::PreloadState::kPresent, OBU_ESTART);
  listed = std::any_of(u_preload_info.entries.begin(), u_preload_info.entries.end(),
                       [=](const port::preload_entry& entry) {
                         return name.starts_with(
                             std::string_view(entry.name, std::find(entry.name, std::end(entry.name), '\0')));
                       });
  return OBU_SUCCESS;
}

}  // namespace

bool get_preload_status(const char* path) {
  std::string_view name(path);
  if (name.starts_with("./")) name.remove_prefix(2);
  if (!kandrel_uprocess_not_in_cpz() || is_custom(name)) return false;
  bool listed = false;
  if (const Status status = look_up(name, listed); status != OBU_SUCCESS)
    LOG_ERROR("%s failed with error 0x%x", __func__, status);
  return listed;
}

}  // namespace kandrel
