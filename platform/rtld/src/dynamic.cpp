// Reads a library's dynamic section into its record. A signature vouches for where a library comes from, not
// for its tables: the record points at none that the library's blocks do not wholly hold.

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/rtld/debugger.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/blocks.h"
#include "platform/rtld/src/loader.h"

namespace kandrel {
namespace {

using elf::DynamicTag;

constexpr uint32_t kRelSize = 8;
constexpr uint32_t kPltGotSize = 3 * sizeof(uint32_t);  // the resolver's two words follow the first

// The log line counts a needed entry as its link, its record and its name, whatever else ours holds.
constexpr uint32_t kNeededEntrySize = 12;

// What makes sense only together with other entries. The addresses are the library's own.
struct Remembered {
  std::optional<uint32_t> rel;
  std::optional<uint32_t> rela;
  std::optional<uint32_t> symbols;
  std::optional<uint32_t> strings;
  uint64_t indexed_symbols = 0;  // that the hash tables reach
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
    RTLD_ERROR("failed to malloc (0x%X B) %s", kNeededEntrySize, object.path);
    return false;
  }
  entry->name = name;
  object.needed.push_back(*entry);
  return true;
}

constexpr size_t kWord = sizeof(uint32_t);

// A table of words that starts with `header`, which says how many words follow it.
template <typename Header>
std::optional<std::pair<Header, std::span<const uint32_t>>> hash_table_at(
    const rtld_obj& object, uint32_t address, uint64_t (*words_after)(const Header& header)) {
  const auto fixed = placed_table<const uint32_t>(object, address, sizeof(Header));
  if (!fixed) return std::nullopt;
  Header header;
  std::memcpy(&header, fixed->data(), sizeof header);
  const auto whole =
      placed_table<const uint32_t>(object, address, sizeof header + words_after(header) * kWord);
  if (!whole) return std::nullopt;
  return std::pair(header, whole->subspan(sizeof header / kWord));
}

bool read_elf_hash(rtld_obj& object, uint32_t address, Remembered& later) {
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
  later.indexed_symbols = std::max<uint64_t>(later.indexed_symbols, header.chain_count);
  return true;
}

// The chains, in the order of their buckets and each ending at a value with the low bit set, must lie in
// `chains` one after the other. Then a walk visits every value once, however the buckets are made.
bool count_symbols(rtld_obj& object, std::span<const uint32_t> chains, Remembered& later) {
  const GnuHashTable& table = object.gnu_hash;
  uint64_t count = table.first_symbol;
  uint64_t next = table.first_symbol;  // the first symbol that no chain has reached yet
  for (const uint32_t start : table.buckets) {
    if (start == 0) continue;
    if (start < next) return false;
    next = start;
    do {
      if (next - table.first_symbol >= chains.size()) return false;
      ++count;
    } while ((chains[next++ - table.first_symbol] & 1) == 0);
  }
  if (next > UINT32_MAX) return false;
  object.symbol_count = count;
  later.indexed_symbols = std::max(later.indexed_symbols, next);
  return true;
}

bool read_gnu_hash(rtld_obj& object, uint32_t address, Remembered& later) {
  struct Header {
    uint32_t bucket_count;
    uint32_t first_symbol;
    uint32_t bloom_count;
    uint32_t bloom_shift;
  };
  const auto table = hash_table_at<Header>(object, address, [](const Header& header) {
    return uint64_t{header.bloom_count} + header.bucket_count;
  });
  if (!table) return false;
  const auto& [header, words] = *table;
  // The chains have no size of their own: they may reach to the end of the block.
  const rtld_mapbase& block = *block_of_elf_address(object, address);
  const uint32_t* const chains = words.data() + words.size();
  const auto chain_room =
      static_cast<size_t>((uint64_t{block.executable} + block.size - address_of(chains)) / kWord);
  object.gnu_hash = {.buckets = words.subspan(header.bloom_count),
                     .chains = chains,
                     .bloom = words.data(),
                     .first_symbol = header.first_symbol,
                     .bloom_mask = header.bloom_count - 1,
                     .bloom_shift = header.bloom_shift};
  object.has_gnu_hash = true;
  if (header.bloom_count != 0 && count_symbols(object, {chains, chain_room}, later)) return true;
  RTLD_ERROR("bad GNU hash table in %s", object.path);
  return false;
}

// The entries that cannot fail.
void note_entry(rtld_obj& object, elf::Dynamic& entry, Remembered& later) {
  const uint32_t value = entry.d_val;
  // clang-format off
  switch (entry.d_tag) {
    case DynamicTag::kStringTableSize: object.strings_size = value; break;
    case DynamicTag::kSymbolic: object.symbolic = true; break;
    case DynamicTag::kTextRelocations: object.text_relocations = true; break;
    case DynamicTag::kStringTable: later.strings = value; break;
    case DynamicTag::kSymbolTable: later.symbols = value; break;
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
    case DynamicTag::kHash: return read_elf_hash(object, entry.d_val, later);
    case DynamicTag::kGnuHash: return read_gnu_hash(object, entry.d_val, later);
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

// Every symbol that a hash table or a relocation can name, all of which the symbol table must hold.
uint64_t named_symbols(const rtld_obj& object, const Remembered& later) {
  return std::max<uint64_t>(later.indexed_symbols, object.symbol_count);
}

bool find_symbols(rtld_obj& object, const Remembered& later) {
  if (later.strings) {
    const auto strings = placed_table<const char>(object, *later.strings, object.strings_size);
    if (!strings) return false;
    if (!strings->empty() && strings->back() != '\0') {
      RTLD_ERROR("string table of %s does not end in NUL", object.path);
      return false;
    }
    object.strings = strings->data();
  }
  if (later.symbols) {
    const uint64_t length = named_symbols(object, later) * sizeof(elf::Symbol);
    const auto symbols = placed_table<const elf::Symbol>(object, *later.symbols, length);
    if (!symbols) return false;
    object.symbols = symbols->data();
  }
  return true;
}

// With the table's last NUL, an offset inside it gives a whole name.
bool names_lie_in_strings(const rtld_obj& object, const Remembered& later) {
  if (!later.strings) return true;
  std::optional<uint32_t> outside;
  const auto check = [&](uint32_t offset) {
    if (offset >= object.strings_size && !outside) outside = offset;
  };
  if (later.run_path) check(*later.run_path);
  for (const NeededEntry& entry : object.needed) check(entry.name);
  if (later.symbols) {
    for (const elf::Symbol& symbol : std::span(object.symbols, named_symbols(object, later)))
      check(symbol.st_name);
  }
  if (!outside) return true;
  RTLD_ERROR("name 0x%X outside the string table of %s", *outside, object.path);
  return false;
}

bool read_entries(rtld_obj& object, Remembered& later) {
  if (object.dynamic.data() == nullptr) return true;
  const auto end = std::ranges::find(object.dynamic, DynamicTag::kNull, &elf::Dynamic::d_tag);
  if (end == object.dynamic.end()) {
    RTLD_ERROR("dynamic section without DT_NULL in %s", object.path);
    return false;
  }
  return std::all_of(object.dynamic.begin(), end,
                     [&](elf::Dynamic& entry) { return read_entry(object, entry, later); });
}

}  // namespace

bool _rtld_digest_dynamic(rtld_obj& object) {
  Remembered later;
  if (!read_entries(object, later) || !find_relocations(object, later) || !find_symbols(object, later)) {
    return false;
  }
  if (later.init != 0 && !translate(object, later.init, object.init)) return false;
  if (later.fini != 0 && !translate(object, later.fini, object.fini)) return false;

  // The names of needed libraries and run paths are read before relocation checks the tables.
  if (object.strings == nullptr && (later.run_path || !object.needed.empty())) {
    RTLD_ERROR("no run-time string table %s", object.path);
    return false;
  }
  if (!names_lie_in_strings(object, later)) return false;
  if (later.run_path) _rtld_add_paths(object.run_paths, object.strings + *later.run_path);
  return true;
}

}  // namespace kandrel
