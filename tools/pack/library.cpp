#include "tools/pack/library.h"

#include <algorithm>

#include "tools/pack/notes.h"
#include "tools/pack/relocations.h"

namespace kandrel::pack {
namespace {

Elf32_Ehdr checked_header(ByteView linked) {
  if (linked.size() < sizeof(Elf32_Ehdr) || std::memcmp(linked.data(), ELFMAG, SELFMAG) != 0) {
    throw Error("not an ELF file");
  }
  const auto header = load<Elf32_Ehdr>(linked, 0);
  if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
    throw Error("not a little-endian ELF32 file; build it with -m32");
  }
  if (header.e_type != ET_DYN || header.e_machine != EM_386)
    throw Error("not a shared library for 32-bit x86");
  if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT ||
      header.e_phentsize != sizeof(Elf32_Phdr) ||
      (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf32_Shdr))) {
    throw Error("the ELF header is damaged");
  }
  return header;
}

std::vector<Elf32_Phdr> kept_segments(ByteView linked) {
  std::vector<Elf32_Phdr> segments = program_headers(linked);
  // Renumbering the relocations a second time would turn them into others.
  if (!segments.empty() && segments.front().p_type == PT_NULL) throw Error("the library is already packed");
  std::erase_if(segments, [](const Elf32_Phdr& segment) {
    return segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC && segment.p_type != PT_TLS;
  });
  for (const Elf32_Phdr& segment : segments) {
    slice(linked, segment.p_offset, segment.p_filesz);
    if (is_hash_segment(segment) || segment.p_filesz > segment.p_memsz)
      throw Error("a program header is damaged");
    if (segment.p_type == PT_LOAD && segment.p_vaddr % kPageSize != 0) {
      throw Error("a loadable segment does not start on a page; link with -z separate-loadable-segments");
    }
  }
  return segments;
}

// The loader takes the first string table after the symbol table for the symbols' names, and lld puts the
// section names there.
void put_symbol_names_first(Image& image) {
  std::vector<Elf32_Shdr> sections = section_headers(image.body, image.header);
  const auto symbols = std::ranges::find(sections, Elf32_Word{SHT_SYMTAB}, &Elf32_Shdr::sh_type);
  const auto strings =
      std::ranges::find(symbols, sections.end(), Elf32_Word{SHT_STRTAB}, &Elf32_Shdr::sh_type);
  if (strings == sections.end() || symbols->sh_link >= sections.size()) return;

  const auto taken = static_cast<uint16_t>(strings - sections.begin());
  const auto wanted = static_cast<uint16_t>(symbols->sh_link);
  const auto follow = [&](auto& index) {
    if (index == taken || index == wanted) index = index == taken ? wanted : taken;
  };
  std::swap(sections[taken], sections[wanted]);
  for (Elf32_Shdr& section : sections) follow(section.sh_link);
  follow(image.header.e_shstrndx);
  store_section_headers(image.body, image.header, sections);
}

void add_notes(Image& image, const LibraryOptions& options) {
  if (options.island) {
    const auto loadable = std::ranges::count(image.segments, Elf32_Word{PT_LOAD}, &Elf32_Phdr::p_type);
    image.notes.push_back(
        island_note(*options.island, options.island_descriptors, static_cast<size_t>(loadable)));
  }
  if (options.version) image.notes.push_back(version_note(*options.version));
  if (!options.flags.empty()) image.notes.push_back(flags_note(options.flags));
}

}  // namespace

Image pack_library(ByteView linked, const LibraryOptions& options) {
  Image image{checked_header(linked), kept_segments(linked), {}, {linked.begin(), linked.end()}};
  image.header.e_flags = options.architecture;
  convert_relocations(image);
  put_symbol_names_first(image);
  add_notes(image, options);
  return image;
}

}  // namespace kandrel::pack
