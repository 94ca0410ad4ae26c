#include "platform/mod_table/src/open_library.h"
#include "platform/std/format.h"

namespace kandrel {
namespace {

// Forms the URI under which a handle-style module is registered, without the caller's other options. It goes
// behind the caller's URI, which therefore stays valid with its parts.
Status make_canonical(open_mod& module, std::string_view uri) {
  TRY(parse_uri(uri.data(), static_cast<int>(uri.size()), &module.parts));
  const auto& [file, sym, ver, hprio] = module.parts;
  REQUIRE(!ver.empty(), OBU_ESIZE);
  TRACE_HIGH("file %.*s %zu", TEXT_ARGUMENTS(file), file.size());
  TRACE_HIGH("sym %.*s %zu", TEXT_ARGUMENTS(sym), sym.size());
  TRACE_HIGH("version %.*s %zu", TEXT_ARGUMENTS(ver), ver.size());

  const size_t used = uri.size() + 1;
  char* canonical = text_behind(module) + used;
  std_snprintf(canonical, static_cast<int>(name_room(uri) - used), "file:///%.*s?%.*s&_modver=%.*s",
               TEXT_ARGUMENTS(file), TEXT_ARGUMENTS(sym), TEXT_ARGUMENTS(ver));
  module.uri = canonical;
  TRACE_HIGH("dm->uri:%s", module.uri);
  return OBU_SUCCESS;
}

// A failure leaves `handle` alone.
Status open_mod_table_open_from_static(open_mod_table& table, BuiltIn kind, std::string_view name,
                                       int32_t& handle) {
  OpenModPtr module = make_open_mod(name, name_room(name));
  REQUIRE(module != nullptr, OBU_ERPCHEAP);
  const std::string_view given(module->uri, name.size());

  std::optional<ModuleEntry> entry = find_built_in(kind, given);
  if (!entry) {
    TRY(make_canonical(*module, given));
    entry = find_built_in(kind, module->uri);
    REQUIRE(entry, OBU_ENULL);
  }
  FATAL_UNLESS(entry->exists(), "invoke || handle_invoke");
  module->entry = *entry;
  TRY(open_mod_handle_open(module->entry, given.data()));
  return table.enter(module, handle, __func__);
}

Status open_mod_table_open(open_mod_table& table, std::string_view name, int32_t& handle, ErrorText error,
                           int32_t* load_failure) {
  if (load_failure != nullptr) *load_failure = OBU_SUCCESS;
  TRACE_HIGH("open_mod_table_open_static_override");
  if (open_mod_table_open_from_static(table, BuiltIn::kOverride, name, handle) == OBU_SUCCESS)
    return OBU_SUCCESS;

  const Status loaded = open_mod_table_open_dynamic(table, name, handle, error);
  if (!is_missing_library(loaded)) return loaded;

  TRACE_HIGH("dynammic open failed, trying static");
  TRACE_HIGH("open_mod_table_open_static");
  const Status stood_in = open_mod_table_open_from_static(table, BuiltIn::kStatic, name, handle);
  if (stood_in != OBU_SUCCESS && load_failure != nullptr) *load_failure = loaded;
  // Any other result would keep the skeleton from copying the reason back.
  return OBU_SUCCESS;
}

}  // namespace

Status mod_table_open(const char* name, int32_t* handle, char* dlerror, int32_t dlerrorLen, int32_t* nErr) {
  const std::string_view uri = name;
  const ErrorText error(dlerror, dlerrorLen);
  TRACE_HIGH("mod_table_open for %.*s", TEXT_ARGUMENTS(uri));

  open_mod_table* table = nullptr;
  Status result = find_or_create_open_mod_table(table);
  if (result == OBU_SUCCESS) {
    result = open_mod_table_open(*table, uri, *handle, error, nErr);
    TRACE_HIGH("done open for %.*s rv %d handle: 0x%x", TEXT_ARGUMENTS(uri), result, *handle);
  }
  if (result != OBU_SUCCESS) {
    const std::string_view reason = error.text();
    LOG_ERROR("Error 0x%x: %s failed for %.*s (dlerr: %.*s)\n", result, __func__, TEXT_ARGUMENTS(uri),
              TEXT_ARGUMENTS(reason));
  }
  TRACE_HIGH("%s: for %.*s nErr: %d", __func__, TEXT_ARGUMENTS(uri), result);
  return result;
}

}  // namespace kandrel
