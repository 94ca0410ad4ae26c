// Symbol lookup: which object defines a name.
//
// The searches along lists take `list_mutex`, so any thread may make them, with or without `dlmutex`.
#pragma once

#include "platform/rtld/object.h"

namespace kandrel {

struct Definition {
  const elf::Symbol* symbol = nullptr;
  const rtld_obj* object = nullptr;

  explicit operator bool() const { return symbol != nullptr; }
};

// An undefined function with a value, that of a PLT stub, is a definition only for the others.
enum class Reference { kPlt, kOther };

uint32_t _rtld_elf_hash(const char* name);
uint32_t _rtld_gnu_hash(const char* name);

// A name to look for, with its hash for either kind of table.
struct SymbolQuery {
  explicit SymbolQuery(const char* text, Reference from = Reference::kOther)
      : name(text), elf_hash(_rtld_elf_hash(text)), gnu_hash(_rtld_gnu_hash(text)), reference(from) {}

  const char* name;
  uint32_t elf_hash;
  uint32_t gnu_hash;
  Reference reference;
};

// What an undefined weak reference resolves to.
extern constinit elf::Symbol _rtld_sym_zero;

// In this object alone.
Definition _rtld_symlook_obj(const SymbolQuery& query, const rtld_obj& object);

// In everything that `user` can bind to, and in the graphs of the global libraries.
Definition _rtld_symlook_default(const SymbolQuery& query, const rtld_obj& user);

// Resolves a symbol that `user` refers to, under the blacklist and the overrides. `cache` is null, or has an
// entry for each of the user's symbols. Only an undefined symbol sets the loader error.
Definition _rtld_find_symdef(uint32_t index, const rtld_obj& user, Reference reference,
                             Definition* cache = nullptr);

inline bool is_blacklisted(const char* name) {
  return _rtld_vtbl.symbol_blacklist != nullptr && _rtld_vtbl.symbol_blacklist(name) == OBU_SUCCESS;
}

}  // namespace kandrel
