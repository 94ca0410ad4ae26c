// The lookup of a name inside one object, through its GNU or its System V hash table.

#include <cstring>

#include "platform/rtld/src/lookup.h"

namespace kandrel {
namespace {

constexpr uint32_t kBloomBits = 32;

bool is_named(const rtld_obj& object, uint32_t index, const char* name) {
  return std::strcmp(object.strings + object.symbols[index].st_name, name) == 0;
}

bool passes_bloom_filter(const GnuHashTable& table, uint32_t hash) {
  const uint32_t word = table.bloom[(hash / kBloomBits) & table.bloom_mask];
  const uint32_t second_hash = hash >> (table.bloom_shift % kBloomBits);
  return (word >> (hash % kBloomBits) & word >> (second_hash % kBloomBits) & 1) != 0;
}

// These answer the index of the first symbol with the name, or 0.
uint32_t find_in_gnu_table(const SymbolQuery& query, const rtld_obj& object) {
  const GnuHashTable& table = object.gnu_hash;
  if (table.buckets.empty() || !passes_bloom_filter(table, query.gnu_hash)) return 0;
  for (uint32_t index = table.buckets[query.gnu_hash % table.buckets.size()]; index != 0; ++index) {
    if ((table.chain_value(index) ^ query.gnu_hash) <= 1 && is_named(object, index, query.name)) return index;
    if (table.ends_chain(index)) break;
  }
  return 0;
}

uint32_t find_in_elf_table(const SymbolQuery& query, const rtld_obj& object) {
  const auto& [buckets, chains] = object.elf_hash;
  if (buckets.empty()) return 0;
  // No chain is longer than the table, even one that a library has made into a loop.
  uint32_t index = buckets[query.elf_hash % buckets.size()];
  for (size_t steps = 0; index != 0 && index < chains.size() && steps < chains.size(); ++steps) {
    if (is_named(object, index, query.name)) return index;
    index = chains[index];
  }
  return 0;
}

bool defines(const elf::Symbol& symbol, Reference reference) {
  if (symbol.st_shndx != elf::kUndefinedSection) return true;
  return reference != Reference::kPlt && symbol.st_value != 0 && symbol.type() == elf::SymbolType::kFunction;
}

}  // namespace

uint32_t _rtld_elf_hash(const char* name) {
  uint32_t hash = 0;
  for (; *name != '\0'; ++name) {
    hash = (hash << 4) + static_cast<uint8_t>(*name);
    const uint32_t top = hash & 0xF0000000;
    hash = (hash ^ top >> 24) & ~top;
  }
  return hash;
}

uint32_t _rtld_gnu_hash(const char* name) {
  uint32_t hash = 5381;
  for (; *name != '\0'; ++name) hash = hash * 33 + static_cast<uint8_t>(*name);
  return hash;
}

Definition _rtld_symlook_obj(const SymbolQuery& query, const rtld_obj& object) {
  // A library is on the lists before relocation has refused it for the lack of a table.
  if (object.symbols == nullptr || object.strings == nullptr) return {};
  const uint32_t index =
      object.has_gnu_hash ? find_in_gnu_table(query, object) : find_in_elf_table(query, object);
  if (index == 0 || !defines(object.symbols[index], query.reference)) return {};
  return {&object.symbols[index], &object};
}

}  // namespace kandrel
