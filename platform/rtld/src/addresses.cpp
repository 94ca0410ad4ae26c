// Which library, and which of its symbols, an address belongs to.

#include <cstring>

#include "platform/rtld/dl.h"
#include "platform/rtld/error.h"
#include "platform/rtld/skel_name.h"
#include "platform/rtld/src/blocks.h"
#include "platform/rtld/src/lists.h"
#include "platform/std/strings.h"

namespace kandrel {
namespace {

// The value of a thread-local symbol is an offset, which would pass for an address at the library's start.
std::optional<uintptr_t> placed_symbol(const rtld_obj& object, const elf::Symbol& symbol) {
  const rtld_mapbase* block = block_of_elf_address(object, symbol.st_value);
  if (block == nullptr || symbol.type() == elf::SymbolType::kThreadLocal) return std::nullopt;
  return placed(*block, symbol.st_value);
}

void name_nearest_dynamic_symbol(const rtld_obj& object, uintptr_t address, Dl_info& info) {
  if (object.symbols == nullptr || object.strings == nullptr) return;
  for (const elf::Symbol& symbol : std::span(object.symbols, object.elf_hash.chains.size())) {
    if (symbol.st_shndx == elf::kUndefinedSection || symbol.st_shndx == elf::kCommonSection) continue;
    const auto start = placed_symbol(object, symbol);
    if (!start || *start > address || *start < address_of(info.dli_saddr)) continue;
    info.dli_sname = object.strings + symbol.st_name;
    info.dli_saddr = pointer_to(*start);
    if (*start == address && symbol.binding() != elf::SymbolBinding::kLocal) return;
  }
}

// Null for an empty name, and for one that does not start and end inside the table.
const char* name_in(Bytes strings, uint32_t offset) {
  if (offset >= strings.size() || strings[offset] == '\0') return nullptr;
  const Bytes rest = strings.subspan(offset);
  if (std::memchr(rest.data(), '\0', rest.size()) == nullptr) return nullptr;
  return reinterpret_cast<const char*>(rest.data());
}

// The end of a function still counts: that is where the return address of its last call lies.
void name_enclosing_symbol(const rtld_obj& object, uintptr_t address, Dl_info& info) {
  const rtld_mapbase& block = *block_of_placed_address(object, address);
  const uint32_t elf_address = block.elf_address + (address - block.executable);
  const Bytes table = object.kept_symbols->symbols.bytes();
  for (size_t at = 0; const auto symbol = read_at<elf::Symbol>(table, at); at += sizeof(elf::Symbol)) {
    if (elf_address < symbol->st_value || elf_address - symbol->st_value > symbol->st_size) continue;
    const char* name = name_in(object.kept_symbols->strings.bytes(), symbol->st_name);
    const auto start = placed_symbol(object, *symbol);
    if (name == nullptr || !start) continue;
    info.dli_sname = name;
    info.dli_saddr = pointer_to(*start);
  }
}

// Few of the shell's functions are exported, so the nearest export would mostly be the wrong name.
void name_for_crash_report(const rtld_obj& object, uintptr_t address, Dl_info& info) {
  const bool has_full_table = object.kept_symbols != nullptr;
  if (!has_full_table && &object != &_rtld_objself) return name_nearest_dynamic_symbol(object, address, info);
  info.dli_sname = "Unknown_Symbol";
  info.dli_saddr = info.dli_fbase;
  if (has_full_table) name_enclosing_symbol(object, address, info);
}

using SymbolNamer = void (*)(const rtld_obj& object, uintptr_t address, Dl_info& info);

std::optional<Dl_info> describe(const void* address, SymbolNamer name_symbol,
                                [[maybe_unused]] const std::unique_lock<PiMutex>& lists) {
  const rtld_obj* object = _rtld_obj_from_addr(address_of(address));
  if (object == nullptr) return std::nullopt;
  Dl_info info{.dli_fname = object->path, .dli_fbase = pointer_to(base_of(*object))};
  name_symbol(*object, address_of(address), info);
  return info;
}

bool are_given(const void* address, const Dl_info* info) {
  if (address != nullptr && info != nullptr) return true;
  RTLD_HOOK_ERROR("NULL shared object address or info");
  return false;
}

}  // namespace

int dladdr(const void* address, Dl_info* info) {
  if (!are_given(address, info)) return 0;
  const auto found = describe(address, name_nearest_dynamic_symbol, std::unique_lock(list_mutex));
  if (!found) {
    LOG_ERROR("%s: _rtld_obj_from_addr failed 0x%x", __func__, address_of(address));
    RTLD_HOOK_ERROR("no shared object contains address");
    return 0;
  }
  *info = *found;
  return 1;
}

int kandrel_dladdr(const void* address, Dl_info* info) {
  if (!are_given(address, info)) return 0;
  const auto found = describe(address, name_for_crash_report, lock_lists_if_free());
  if (!found) {
    RTLD_ERROR("%s: _rtld_obj_from_addr failed 0x%x", __func__, address_of(address));
    return 0;
  }
  *info = *found;
  return 1;
}

// The lists' lock is enough, and unlike `dlmutex` it is free while an initialiser or a finaliser votes.
bool kandrel_get_skel_name(uintptr_t address, char* path, int size) {
  const std::lock_guard guard(list_mutex);
  // Until the loader starts there is no code but the shell's.
  const rtld_obj* object = loader_started() ? _rtld_obj_from_addr(address) : &_rtld_objself;
  if (object != nullptr) std_strlcpy(path, object->path, size);
  return object != nullptr;
}

}  // namespace kandrel
