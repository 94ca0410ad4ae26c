// The start of the loader, and the state that it sets up once.

#include <algorithm>

#include "platform/exports/platform_zox.h"
#include "platform/rtld/debugger.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/lists.h"
#include "platform/rtld/src/loader.h"
#include "platform/rtld/src/lookup.h"

namespace kandrel {
namespace {

constinit bool _rtld_init_done = false;
constinit std::span<const char* const> _rtld_builtin;
constinit rtld_mapbase dl_mmap_info;

bool describe_shell(uintptr_t base) {
  dl_mmap_info = {.executable = base, .writable = base, .size = UINTPTR_MAX - base};
  _rtld_objself.mapbases = {&dl_mmap_info, 1};
  _rtld_objself.tls.index = kShellTlsIndex;
  _rtld_sym_zero = elf::Symbol::absolute(-base);
  return index_exports(_rtld_objself);
}

bool list_shell() {
  append_object(_rtld_objself);
  _rtld_linkmap_add(_rtld_objself);
  _rtld_objself.ref_count = 1;
  _rtld_objself.on_main_list = true;
  return _rtld_objlist_add(_rtld_list_main, _rtld_objself);
}

}  // namespace

constinit uint32_t g_mcdm_caps = 0;

bool is_builtin(const char* name) {
  const std::string_view file = _rtld_basename(name);
  return std::any_of(_rtld_builtin.begin(), _rtld_builtin.end(),
                     [=](const char* builtin) { return file == _rtld_basename(builtin); });
}

bool dlinitex_pie(std::span<const char* const> builtin, const rtld_vtbl& table, uintptr_t base) {
  if (std::exchange(_rtld_init_done, true)) return true;
  _rtld_error_clear();
  if (!_rtld_set_vtbl(table) || !describe_shell(base)) return false;
  _rtld_builtin = builtin;
  _rtld_add_paths(_rtld_default_paths, ".");
  if (!list_shell()) return false;
  _rtld_debug_state();
  kandrel_get_mcdm_caps(&g_mcdm_caps);
  return true;
}

}  // namespace kandrel
