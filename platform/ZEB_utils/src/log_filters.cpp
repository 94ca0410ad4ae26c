#include "platform/ZEB_utils/src/log_filters.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/ZEB_utils/logging.h"
#include "platform/base/mutex.h"

namespace kandrel {
namespace {

constexpr std::string_view kNeverFilteredFile = "s2g_server.c";
constexpr std::string_view kComponentsFolder = "/platform/";

constinit Mutex mutex;
constinit FilterList filters;
constinit std::atomic<bool> filtering = false;  // spares the lock while there are no filters

bool is_file_name(std::string_view name) { return name.find('.') != std::string_view::npos; }

std::string_view component_of(std::string_view path) {
  if (const size_t folder = path.find(kComponentsFolder); folder != std::string_view::npos) {
    path.remove_prefix(folder + kComponentsFolder.size());
  }
  return path.substr(0, path.find('/'));
}

}  // namespace

bool passes_log_filters(const char* path) {
  if (!filtering) return true;
  const std::string_view file = get_filename_from_path(path);
  if (file.starts_with(kNeverFilteredFile)) return true;
  const std::string_view component = component_of(path != nullptr ? path : "");

  const std::lock_guard guard(mutex);
  return std::any_of(filters.begin(), filters.end(), [&](std::string_view filter) {
    return (is_file_name(filter) ? file : component).starts_with(filter);
  });
}

FilterList exchange_log_filters(FilterList new_filters) {
  const std::lock_guard guard(mutex);
  filtering = !new_filters.empty();
  return std::exchange(filters, new_filters);
}

}  // namespace kandrel
