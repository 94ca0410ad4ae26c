// The symbol, string and hash tables of the shell's own record, made from the export table.

#include <array>

#include "platform/exports/export_table.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/blocks.h"
#include "platform/rtld/src/loader.h"
#include "platform/rtld/src/lookup.h"

namespace kandrel {
namespace {

constexpr size_t kMaxSymbols = 1536;
constexpr size_t kBuckets = 1021;  // a prime

// Not on a heap: the loader starts before any heap can grow.
constinit std::array<elf::Symbol, kMaxSymbols> symbols = {};
constinit std::array<uint32_t, kMaxSymbols> chains = {};
constinit std::array<uint32_t, kBuckets> buckets = {};

// The names stay where they are: the whole image serves as the string table.
bool add_symbol(rtld_obj& shell, const port::Export& row) {
  if (shell.symbol_count == kMaxSymbols) {
    RTLD_ERROR("no room for the export %s", row.name);
    return false;
  }
  const uint32_t index = shell.symbol_count++;
  const uintptr_t base = base_of(shell);
  symbols[index] = elf::Symbol::absolute(address_of(row.address) - base, address_of(row.name) - base);
  chains[index] = std::exchange(buckets[_rtld_elf_hash(row.name) % kBuckets], index);
  return true;
}

}  // namespace

bool index_exports(rtld_obj& shell) {
  shell.symbol_count = 1;  // symbol 0 is no symbol
  for (const auto groups : {shell_exports(), port::host_exports()}) {
    for (const port::ExportGroup group : groups) {
      for (const port::Export& row : group()) {
        if (!add_symbol(shell, row)) return false;
      }
    }
  }
  shell.symbols = symbols.data();
  shell.strings = pointer_to<const char>(base_of(shell));
  shell.elf_hash = {.buckets = buckets, .chains = std::span(chains).first(shell.symbol_count)};
  return true;
}

}  // namespace kandrel
