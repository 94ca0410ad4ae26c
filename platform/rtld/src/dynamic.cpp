// Reads a library's dynamic section into its record. The section lies in a verified segment, and is trusted
// as far as the library's code is.

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/rtld/debugger.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/loader.h"

namespace kandrel {
namespace {

using elf::DynamicTag;

constexpr uint32_t kRelSize = 8;
constexpr uint32_t kPltGotSize = 3 * sizeof(uint32_t);  // the resolver's two words follow the first

// What makes sense only together with other entries. The addresses are the library's own.
struct Remembered {
  std::optional<uint32_t> rel;
  std::optional<uint32_t> rela;
  uint32_t rel_size = 0;
  uint32_t rela_size = 0;
  uint32_t plt_table = 0;
  uint32_t plt_size = 0;
  DynamicTag plt_format = DynamicTag::kNull;
  uint32_t init = 0;
  uint32_t fini = 0;
  std::optional<uint32_t> run_path;
};

template <typename Pointer>
bool translate(const rtld_obj& object, uint32_t address, Pointer& placed) {
  placed = std::bit_cast<Pointer>(_rtld_elfva_to_sysva(object, address));
  return placed != Pointer{};
}

// The load goes on all the same.
void expect(bool holds, const char* complaint) {
  if (!holds) RTLD_ERROR("%s", complaint);
}

bool add_needed(rtld_obj& object, uint32_t name) {
  auto* entry = rtld_new<NeededEntry>();
  if (entry == nullptr) {
    RTLD_ERROR("failed to malloc (0x%X B) %s", sizeof(NeededEntry), object.path);
    return false;
  }
  entry->name = name;
  object.needed.push_back(*entry);
  return true;
}

// A table of words that starts with `header`, which says how many words follow it.
template <typename Header>
std::optional<std::pair<Header, std::span<const uint32_t>>> hash_table_at(
    const rtld_obj& object, uint32_t address, uint64_t (*words_after)(const Header& header)) {
  const auto fixed = placed_table<const uint32_t>(object, address, sizeof(Header));
  if (!fixed) return std::nullopt;
  Header header;
  std::memcpy(&header, fixed->data(), sizeof header);
  const auto whole = placed_table<const uint32_t>(object, address, sizeof header + words_after(header) * 4);
  if (!whole) return std::nullopt;
  return std::pair(header, whole->subspan(sizeof header / 4));
}

bool read_elf_hash(rtld_obj& object, uint32_t address) {
  struct Header {
    uint32_t bucket_count;
    uint32_t chain_count;
  };
  const auto table = hash_table_at<Header>(object, address, [](const Header& header) {
    return uint64_t{header.bucket_count} + header.chain_count;
  });
  if (!table) return false;
  const auto& [header, words] = *table;
  object.elf_hash = {.buckets = words.first(header.bucket_count),
                     .chains = words.subspan(header.bucket_count)};
  if (!object.has_gnu_hash) object.symbol_count = header.chain_count;
  return true;
}

uint32_t count_symbols(const GnuHashTable& table) {
  uint32_t count = table.first_symbol;
  for (uint32_t index : table.buckets) {
    if (index == 0) continue;
    do {
      ++count;
    } while (!table.ends_chain(index++));
  }
  return count;
}

bool read_gnu_hash(rtld_obj& object, uint32_t address) {
  struct Header {
    uint32_t bucket_count;
    uint32_t first_symbol;
    uint32_t bloom_count;
    uint32_t bloom_shift;
  };
  const Header* header = nullptr;
  if (!translate(object, address, header)) return false;
  const auto* bloom = reinterpret_cast<const uint32_t*>(header + 1);
  const uint32_t* buckets = bloom + header->bloom_count;
  object.gnu_hash = {.buckets = {buckets, header->bucket_count},
                     .chains = buckets + header->bucket_count,
                     .bloom = bloom,
                     .first_symbol = header->first_symbol,
                     .bloom_mask = header->bloom_count - 1,
                     .bloom_shift = header->bloom_shift};
  object.has_gnu_hash = true;
  object.symbol_count = count_symbols(object.gnu_hash);
  return true;
}

// The entries that cannot fail.
void note_entry(rtld_obj& object, elf::Dynamic& entry, Remembered& later) {
  const uint32_t value = entry.d_val;
  // clang-format off
  switch (entry.d_tag) {
    case DynamicTag::kStringTableSize: object.strings_size = value; break;
    case DynamicTag::kSymbolic: object.symbolic = true; break;
    case DynamicTag::kTextRelocations: object.text_relocations = true; break;
    case DynamicTag::kRel: later.rel = value; break;
    case DynamicTag::kRela: later.rela = value; break;
    case DynamicTag::kRelSize: later.rel_size = value; break;
    case DynamicTag::kRelaSize: later.rela_size = value; break;
    case DynamicTag::kPltTable: later.plt_table = value; break;
    case DynamicTag::kPltSize: later.plt_size = value; break;
    case DynamicTag::kInit: later.init = value; break;
    case DynamicTag::kFini: later.fini = value; break;
    case DynamicTag::kRunPath: later.run_path = value; break;
    case DynamicTag::kRelEntrySize: expect(value == kRelSize, "Bad DT_RELENT size"); break;
    case DynamicTag::kRelaEntrySize: expect(value == sizeof(elf::Rela), "Bad DT_RELAENT size"); break;
    case DynamicTag::kSymbolSize: expect(value == sizeof(elf::Symbol), "Bad DT_SYMENT value"); break;
    case DynamicTag::kPltFormat:
      later.plt_format = static_cast<DynamicTag>(value);
      expect(later.plt_format == DynamicTag::kRel || later.plt_format == DynamicTag::kRela, "Bad DT_PLTREL value");
      break;
    case DynamicTag::kDebug:
      if (object.island_mode == 0) entry.d_val = address_of(&_rtld_debug);
      break;
    default: break;
  }
  // clang-format on
}

// The loader writes the two words that follow the first.
bool read_plt_got(rtld_obj& object, uint32_t address) {
  object.plt_got = pointer_to<uint32_t>(writable_range(object, address, kPltGotSize, alignof(uint32_t)));
  return object.plt_got != nullptr;
}

bool read_entry(rtld_obj& object, elf::Dynamic& entry, Remembered& later) {
  // clang-format off
  switch (entry.d_tag) {
    case DynamicTag::kNeeded: return add_needed(object, entry.d_val);
    case DynamicTag::kPltGot: return read_plt_got(object, entry.d_val);
    case DynamicTag::kHash: return read_elf_hash(object, entry.d_val);
    case DynamicTag::kGnuHash: return read_gnu_hash(object, entry.d_val);
    case DynamicTag::kStringTable: return translate(object, entry.d_val, object.strings);
    case DynamicTag::kSymbolTable: return translate(object, entry.d_val, object.symbols);
    default: note_entry(object, entry, later); return true;
  }
  // clang-format on
}

// Some linkers count the PLT's relocations into the size of the other table.
Bytes without_plt(Bytes table, Bytes plt) {
  const uintptr_t start = address_of(table.data());
  const uintptr_t plt_start = address_of(plt.data());
  const uintptr_t end = start + table.size();
  if (end <= plt_start || end > plt_start + plt.size()) return table;
  return table.first(std::max(start, plt_start) - start);
}

// Empty for a table that the section does not name.
std::optional<Bytes> table_of(const rtld_obj& object, std::optional<uint32_t> address, uint32_t size,
                              size_t alignment) {
  if (!address) return Bytes();
  const uintptr_t placed = placed_range(object, *address, size, alignment);
  if (placed == 0) return std::nullopt;
  return Bytes(pointer_to<const uint8_t>(placed), size);
}

std::span<const elf::Rela> as_rela(Bytes table) {
  return {reinterpret_cast<const elf::Rela*>(table.data()), table.size() / sizeof(elf::Rela)};
}

bool find_relocations(rtld_obj& object, const Remembered& later) {
  const bool plt_is_rel = later.plt_format == DynamicTag::kRel;
  const bool has_plt = later.plt_size != 0 && (plt_is_rel || later.plt_format == DynamicTag::kRela);
  constexpr size_t kAligned = alignof(elf::Rela);
  const auto plt =
      table_of(object, has_plt ? std::optional(later.plt_table) : std::nullopt, later.plt_size, kAligned);
  if (!plt) return false;
  const auto rel = table_of(object, later.rel, later.rel_size, 1);  // never read
  if (!rel) return false;
  const auto rela = table_of(object, later.rela, later.rela_size, kAligned);
  if (!rela) return false;

  const Bytes plt_rela = plt_is_rel ? Bytes() : *plt;
  object.plt_rel = plt_is_rel ? *plt : Bytes();
  object.plt_rela = as_rela(plt_rela);
  object.rel = without_plt(*rel, object.plt_rel);
  object.rela = as_rela(without_plt(*rela, plt_rela));
  return true;
}

}  // namespace

bool _rtld_digest_dynamic(rtld_obj& object) {
  Remembered later;
  for (elf::Dynamic* entry = object.dynamic; entry != nullptr && entry->d_tag != DynamicTag::kNull; ++entry) {
    if (!read_entry(object, *entry, later)) return false;
  }
  if (!find_relocations(object, later)) return false;
  if (later.init != 0 && !translate(object, later.init, object.init)) return false;
  if (later.fini != 0 && !translate(object, later.fini, object.fini)) return false;

  // The names of needed libraries and run paths are read before relocation checks the tables.
  if (object.strings == nullptr && (later.run_path || !object.needed.empty())) {
    RTLD_ERROR("no run-time string table %s", object.path);
    return false;
  }
  if (later.run_path) _rtld_add_paths(object.run_paths, object.strings + *later.run_path);
  return true;
}

}  // namespace kandrel
