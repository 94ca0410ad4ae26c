// Keeps a library's full symbol table, so that a crash report can name its static functions too.

#include <algorithm>

#include "platform/kandrel_heap/heap.h"
#include "platform/rtld/src/image/load.h"

namespace kandrel {
namespace {

using Table = sym_tab_details::Table;

struct symtab_locator {
  elf::SectionHeader symbols;
  elf::SectionHeader strings;
};

// Leaves `index` behind the section that it finds.
std::optional<elf::SectionHeader> next_section(Bytes table, elf::SectionType type, size_t& index) {
  while (const auto section = read_at<elf::SectionHeader>(table, index++ * sizeof(elf::SectionHeader))) {
    if (section->sh_type == type) return section;
  }
  return std::nullopt;
}

std::optional<symtab_locator> locate_tables(const Load& load) {
  const uint32_t length = load.header.e_shnum * sizeof(elf::SectionHeader);
  FilePiece sections(load.file);
  if (!sections.take(load.header.e_shoff, length)) {
    LOG_ERROR("Mapping of elf section headers failed");
    return std::nullopt;
  }
  const Bytes table = sections.bytes().first(length);
  size_t index = 0;
  const auto symbols = next_section(table, elf::SectionType::kSymbolTable, index);
  const auto strings = next_section(table, elf::SectionType::kStringTable, index);
  if (symbols && strings) return symtab_locator{*symbols, *strings};
  LOG_ERROR("elf does not contain %s section", symbols ? ".strtab" : ".symtab");
  return std::nullopt;
}

// An image that the application processor has mapped is gone after the load.
bool keeps_copies(const Load& load) { return load.object.symbols_from_image && load.file.image != nullptr; }

uintptr_t copy_section(Bytes image, const elf::SectionHeader& section, uint32_t size) {
  void* const copy = __wrap_malloc(size);
  if (copy == nullptr) return kUnmapped;
  std::memcpy(copy, image.data() + section.sh_offset, section.sh_size);
  return address_of(copy);
}

bool keep(const Load& load, const elf::SectionHeader& section, const char* name, Table& table) {
  const auto size = checked_align_up(section.sh_size, kPageSize);
  if (size && load.file.holds(section.sh_offset, section.sh_size)) {
    const uintptr_t address = keeps_copies(load) ? copy_section(load.file.image->image, section, *size)
                                                 : load.file.map(section.sh_offset, *size);
    table = {address, *size, section.sh_size};
  }
  if (table.address != kUnmapped) return true;
  LOG_ERROR("%s %s failed (offset 0x%x size 0x%zx)", keeps_copies(load) ? "malloc for" : "mmap of", name,
            section.sh_offset, size_t{section.sh_size});
  return false;
}

void keep_tables(const Load& load, const symtab_locator& locator) {
  sym_tab_details* const kept = load.object.kept_symbols = rtld_new<sym_tab_details>();
  if (kept == nullptr) {
    LOG_ERROR("Failed to allocate obj->sym_tab_details");
  } else if (!keep(load, locator.symbols, ".symtab", kept->symbols) ||
             !keep(load, locator.strings, ".strtab", kept->strings)) {
    release_kept_symbols(load.object);
  }
}

}  // namespace

void kandrel_load_symtab(const Load& load) {
  rtld_obj& object = load.object;
  object.symbols_descriptor = load.file.descriptor;
  object.symbols_from_image =
      load.hooks.memio_allowed != nullptr && load.hooks.memio_allowed(object.path) != 0;
  object.symbols_release = load.hooks.munmap;
  if (const auto locator = locate_tables(load)) keep_tables(load, *locator);
  _rtld_error_clear();
}

}  // namespace kandrel
