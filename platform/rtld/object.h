// The record of a loaded library, or of the shell itself. A library's handle points at it.
//
// A record belongs to the thread that maps the library until the loader puts it on its list. From then on it
// is changed only under the loader lock.
#pragma once

#include <kandrel/dl_types.h>  // IWYU pragma: export

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "platform/base/elf32.h"
#include "platform/base/list.h"
#include "platform/rtld/hooks.h"

namespace kandrel {

struct rtld_obj;

// One placed piece of a library.
struct rtld_mapbase {
  uint32_t elf_address = 0;
  uintptr_t executable = kUnmapped;
  uintptr_t writable = 0;  // differs only for island code
  uint32_t size = 0;
  UnmapHook release = nullptr;
  ProtectHook protect = nullptr;
};

// One loadable segment.
struct seg_info {
  uintptr_t address = 0;  // the ELF address until the segment is loaded
  alignas(8) uint64_t memory_size = 0;
  uint64_t file_size = 0;
  int protection = 0;  // what it gets once it is relocated
  uint32_t file_offset = 0;
  ProtectHook protect = nullptr;
  void* protect_context = nullptr;
};
static_assert(sizeof(seg_info) == 40);  // the platform driver fills these for a preloaded library

struct seg_perf {
  uint64_t fileread = 0;
  uint64_t streamverify = 0;
};

// A library's full symbol table, for crash reports. No hash covers it, and it need not be aligned.
struct sym_tab_details {
  struct Table {
    uintptr_t address = kUnmapped;
    uint32_t size = 0;    // as mapped or allocated
    uint32_t length = 0;  // of the section

    [[nodiscard]] Bytes bytes() const { return {pointer_to<const uint8_t>(address), length}; }
  };

  Table symbols;
  Table strings;
};

// In microseconds, named as in the "PERF:" lines.
struct LoadTimes {
  uint64_t dlo_start, dl, load, n_load, reloc, relocate_symbol, ctor;
  uint64_t fopen, hdr_mmap, seg_mmap, seg_load, unmap, memio_fopen, memio_open_alone;
  uint64_t dtor, unload;
};

struct ObjectEntry : NorveNode {
  rtld_obj* object = nullptr;
};
using ObjectList = Norve<ObjectEntry>;

struct NeededEntry : NorveNode {
  rtld_obj* object = nullptr;  // null until it is loaded, and always for a builtin name
  uint32_t name = 0;           // in the string table
};

struct SearchPath : NorveNode {
  RtldPtr<char> directory;
};
using SearchPaths = Norve<SearchPath>;

// What a debugger sees of a library.
struct link_map_entry {
  uintptr_t base;
  const char* path;
  const elf::Dynamic* dynamic;
  link_map_entry* next;
  link_map_entry* previous;
  rtld_obj* object;
};
static_assert(sizeof(link_map_entry) == 24);

struct ElfHashTable {
  std::span<const uint32_t> buckets;
  std::span<const uint32_t> chains;
};

struct GnuHashTable {
  std::span<const uint32_t> buckets;
  const uint32_t* chains;  // of the symbols from `first_symbol` on
  const uint32_t* bloom;
  uint32_t first_symbol;
  uint32_t bloom_mask;
  uint32_t bloom_shift;

  // A symbol's hash, but for the low bit, which is set on the last symbol of a bucket.
  [[nodiscard]] uint32_t chain_value(uint32_t symbol) const { return chains[symbol - first_symbol]; }
  [[nodiscard]] bool ends_chain(uint32_t symbol) const { return (chain_value(symbol) & 1) != 0; }
};

inline constexpr uint32_t kShellTlsIndex = 1;

struct TlsModule {
  uint32_t index;  // 0 for a library without thread-local variables
  uintptr_t image;
  uint32_t image_size;
  uint32_t block_size;
  uint32_t alignment;
};

struct rtld_obj {
  rtld_obj* next = nullptr;

  // Filled while the library is mapped. The pointers and spans own blocks from rtld_malloc.
  const char* path = nullptr;
  uint32_t path_length = 0;
  int open_flags = 0;        // the mode of its first load, and the bits of its flags note
  uint32_t island_mode = 0;  // 0 in ordinary memory
  bool position_independent = false;
  void* image_context = nullptr;  // null for a file
  void (*image_release)(void* context) = nullptr;
  std::span<rtld_mapbase> mapbases;
  std::span<seg_info> segments;
  seg_perf* segment_times = nullptr;  // one for each segment
  std::span<elf::Dynamic> dynamic;
  uintptr_t entry = 0;
  const char* interpreter = nullptr;
  TlsModule tls{};

  // The tables of `kept_symbols` are blocks from __wrap_malloc when `symbols_from_image` is set and there is
  // an image context. Otherwise they are mappings of `symbols_descriptor`.
  sym_tab_details* kept_symbols = nullptr;
  bool symbols_from_image = false;
  int symbols_descriptor = 0;
  UnmapHook symbols_release = nullptr;

  // From the dynamic section.
  uint32_t* plt_got = nullptr;
  Bytes rel, plt_rel;  // never processed
  std::span<const elf::Rela> rela, plt_rela;
  const elf::Symbol* symbols = nullptr;
  uint32_t symbol_count = 0;
  const char* strings = nullptr;
  uint32_t strings_size = 0;
  ElfHashTable elf_hash{};
  GnuHashTable gnu_hash{};
  bool has_gnu_hash = false;
  bool symbolic = false;
  bool text_relocations = false;
  SearchPaths run_paths;
  Norve<NeededEntry> needed;
  void (*init)() = nullptr;
  void (*fini)() = nullptr;

  uint32_t ref_count = 0;        // loads of it, and of libraries that need it
  uint32_t open_count = 0;       // dlopen less dlclose
  int32_t destructor_count = 0;  // thread-exit destructors that have yet to run
  bool pending_init = false;     // it has yet to be relocated, initialised and announced
  bool relocation_tried = false;
  bool relocated = false;
  bool init_ran = false;
  bool on_main_list = false;
  bool on_global_list = false;
  bool marked = false;     // scratch of a walk over the libraries
  ObjectList dags;         // the roots of the dependency graphs that it is part of
  ObjectList dag_members;  // the graph that it is the root of
  link_map_entry link_map{};

  LoadTimes times{};
  bool times_printed = false;
};

// A blank record, or null. When it is freed, `release` gets `context`.
rtld_obj* _rtld_obj_new(void* context, void (*release)(void* context));

// Frees a record that nobody else can reach, with its mappings and all else that it owns.
void _rtld_obj_free(rtld_obj* object);

// Gives back as much of the full symbol table as the record holds.
void release_kept_symbols(rtld_obj& object);

struct ObjectDeleter {
  void operator()(rtld_obj* object) const { _rtld_obj_free(object); }
};
using ObjectPtr = std::unique_ptr<rtld_obj, ObjectDeleter>;

// Where a library's own address can be read and executed, or written. Outside its blocks: 0 and a loader
// error.
uintptr_t _rtld_elfva_to_sysva(const rtld_obj& object, uint32_t address);
uintptr_t _rtld_elfva_to_sysva_w(const rtld_obj& object, uint32_t address);

// The same for all `length` bytes from the address, which one block must hold at an address aligned to
// `alignment`.
uintptr_t placed_range(const rtld_obj& object, uint32_t address, uint64_t length, size_t alignment = 1);
uintptr_t writable_range(const rtld_obj& object, uint32_t address, uint64_t length, size_t alignment = 1);

// A table of records, `length` bytes of them, where they can be read; empty with a loader error as above.
template <typename Record>
std::optional<std::span<Record>> placed_table(const rtld_obj& object, uint32_t address, uint64_t length) {
  const uintptr_t placed = placed_range(object, address, length, alignof(Record));
  if (placed == 0) return std::nullopt;
  return std::span(pointer_to<Record>(placed), static_cast<size_t>(length / sizeof(Record)));
}

// What follows the last "/".
const char* _rtld_basename(const char* path);

// A thread-local module index that no other library has had. Needs no lock.
uint32_t _rtld_tls_new_index();

}  // namespace kandrel
