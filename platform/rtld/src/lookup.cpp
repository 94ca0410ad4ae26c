// The order in which the objects are searched for a name, and the shell's rules on top of that.

#include "platform/rtld/src/lookup.h"

#include "platform/base/deferred_log.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/blocks.h"
#include "platform/rtld/src/lists.h"
#include "platform/std/strings.h"

namespace kandrel {
namespace {

// The first definition that is not weak wins, and failing that the first weak one.
class Search {
 public:
  explicit Search(const SymbolQuery& query) : query_(query) {}

  // Each answers whether it found a better definition.
  bool look_in(const rtld_obj& object) {
    if (settled()) return false;
    if (!object.has_gnu_hash && object.elf_hash.buckets.empty()) {
      DEFER_ERROR(log_, "no hash buckets found in %s", object.path);
    }
    const Definition found = _rtld_symlook_obj(query_, object);
    if (!found || (best_ && is_weak(found))) return false;
    best_ = found;
    return true;
  }

  bool look_in(const ObjectList& list) {
    bool better = false;
    for (const ObjectEntry& entry : list) better |= look_in(*entry.object);
    return better;
  }

  [[nodiscard]] Definition best() const { return best_; }

 private:
  static bool is_weak(Definition found) { return found.symbol->binding() == elf::SymbolBinding::kWeak; }
  [[nodiscard]] bool settled() const { return best_ && !is_weak(best_); }

  const SymbolQuery& query_;
  Definition best_;
  DeferredLog log_;
};

// The stages of a search that found something, to be traced once the lists are unlocked.
struct Finds {
  bool in_main = false;
  bool in_dag = false;
  bool in_global = false;
  char dag_root[128];

  void trace(const char* name) const {
    if (in_main) TRACE_MEDIUM("found %s in main list", name);
    if (in_dag) TRACE_MEDIUM("found %s in dag of %s", name, dag_root);
    if (in_global) TRACE_MEDIUM("%s in global list", name);
  }
};

enum class Globals { kAlone, kWithTheirGraphs };

Definition search_scope(const SymbolQuery& query, const rtld_obj& user, Globals globals) {
  Search search(query);
  Finds finds;
  {
    const std::lock_guard guard(list_mutex);
    if (user.symbolic) search.look_in(user);
    finds.in_main = search.look_in(_rtld_list_main);
    for (const ObjectEntry& root : user.dags) {
      if (!search.look_in(root.object->dag_members)) continue;
      finds.in_dag = true;
      std_strlcpy(finds.dag_root, root.object->path, sizeof finds.dag_root);
    }
    for (const ObjectEntry& global : _rtld_list_global) {
      finds.in_global |= globals == Globals::kAlone ? search.look_in(*global.object)
                                                    : search.look_in(global.object->dag_members);
    }
  }
  finds.trace(query.name);
  return search.best();
}

// A symbol of the shell's for each address that a name was overridden with. They are never freed.
struct override_entry : NorveNode {
  elf::Symbol symbol;
};
constinit PiMutex override_mutex;
constinit Norve<override_entry> overrides;

const elf::Symbol* symbol_for_replacement(const void* replacement) {
  const uint32_t value = address_of(replacement) - base_of(_rtld_objself);
  const std::lock_guard guard(override_mutex);
  override_entry* entry =
      overrides.find_if([=](const override_entry& one) { return one.symbol.st_value == value; });
  if (entry == nullptr) {
    entry = rtld_new<override_entry>();
    if (entry == nullptr) return nullptr;
    entry->symbol = elf::Symbol::absolute(value);
    overrides.push_back(*entry);
  }
  return &entry->symbol;
}

Definition apply_override(const char* name, const rtld_obj& user, Definition found) {
  if (_rtld_vtbl.symbol_override == nullptr) return found;
  void* address = found ? pointer_to(base_of(*found.object) + found.symbol->st_value) : nullptr;
  void* replacement = nullptr;
  if (_rtld_vtbl.symbol_override(user.path, name, address, &replacement) != OBU_SUCCESS) return found;
  const elf::Symbol* symbol = symbol_for_replacement(replacement);
  if (symbol == nullptr) return found;
  TRACE_MEDIUM("%s override", name);
  return {symbol, &_rtld_objself};
}

Definition find_or_zero(const SymbolQuery& query, uint32_t index, const rtld_obj& user) {
  if (index == 0) return {&_rtld_sym_zero, &user};
  const Definition found = search_scope(query, user, Globals::kAlone);
  if (found || user.symbols[index].binding() != elf::SymbolBinding::kWeak) return found;
  TRACE_HIGH("weak ref %s not found, set to zero", query.name);
  return {&_rtld_sym_zero, &_rtld_objself};
}

Definition resolve(uint32_t index, const rtld_obj& user, Reference reference) {
  const elf::Symbol& wanted = user.symbols[index];
  const char* name = user.strings + wanted.st_name;
  if (is_blacklisted(name)) {
    LOG_ERROR("symbol %s is blacklisted", name);
    return {};
  }
  const Definition found =
      apply_override(name, user, find_or_zero(SymbolQuery(name, reference), index, user));
  if (found) return found;
  if (wanted.type() == elf::SymbolType::kSection) return {&wanted, &user};
  RTLD_HOOK_ERROR("undefined symbol %s #%d %s in %s", reference == Reference::kPlt ? "PLT " : " ", index,
                  name, user.path);
  return {};
}

}  // namespace

constinit elf::Symbol _rtld_sym_zero = {};

Definition _rtld_symlook_default(const SymbolQuery& query, const rtld_obj& user) {
  return search_scope(query, user, Globals::kWithTheirGraphs);
}

Definition _rtld_find_symdef(uint32_t index, const rtld_obj& user, Reference reference, Definition* cache) {
  if (index >= user.symbol_count) {
    LOG_ERROR("symbol symnum %u not in obj range", index);
    return {};
  }
  if (cache == nullptr) return resolve(index, user, reference);
  if (!cache[index]) cache[index] = resolve(index, user, reference);
  return cache[index];
}

}  // namespace kandrel
