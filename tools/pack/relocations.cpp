#include "tools/pack/relocations.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace kandrel::pack {
namespace {

struct Equivalent {
  uint32_t x86;
  uint32_t dsp;
};
constexpr std::array<Equivalent, 7> kRelocationTypes{{
    {R_386_NONE, 0},
    {R_386_32, 6},
    {R_386_GLOB_DAT, 33},
    {R_386_JMP_SLOT, 34},
    {R_386_RELATIVE, 35},
    {R_386_TLS_DTPMOD32, 44},
    {R_386_TLS_DTPOFF32, 47},
}};

// The first PLT stub is "push 4(%ebx); jmp *8(%ebx)". The loader puts its resolver in GOT word 1 and the
// library in word 2, so the two offsets change places.
using PltStub = std::array<uint8_t, 12>;
constexpr PltStub kLinkedStub = {0xFF, 0xB3, 4, 0, 0, 0, 0xFF, 0xA3, 8, 0, 0, 0};
constexpr PltStub kPackedStub = {0xFF, 0xB3, 8, 0, 0, 0, 0xFF, 0xA3, 4, 0, 0, 0};

// Where an unbound GOT slot points: "push $offset; jmp first_stub".
struct [[gnu::packed]] LazyEntry {
  uint8_t push;
  uint32_t relocation_offset;
  uint8_t jump;
  uint32_t displacement;
};
constexpr uint8_t kPushImmediate = 0x68;
constexpr uint8_t kJumpRelative = 0xE9;

class Converter {
 public:
  explicit Converter(Image& image) : image_(image) { read_dynamic_section(); }

  void convert() {
    if (tags_.contains(DT_REL) || (tags_.contains(DT_JMPREL) && tag(DT_PLTREL) != DT_RELA)) {
      throw Error("the loader reads RELA relocations only; link with -fuse-ld=lld -z rela");
    }
    if (tags_.contains(DT_RELR)) throw Error("the loader cannot read packed relative relocations");

    // A set, because the size of the first table may cover the second.
    std::set<uint64_t> records = table(DT_RELA, DT_RELASZ);
    const std::set<uint64_t> plt_records = table(DT_JMPREL, DT_PLTRELSZ);
    records.insert(plt_records.begin(), plt_records.end());
    for (const uint64_t offset : records) renumber(offset);
    if (!plt_records.empty()) swap_resolver_words(load<Elf32_Rela>(image_.body, *plt_records.begin()));
  }

 private:
  void read_dynamic_section() {
    const auto dynamic = std::ranges::find(image_.segments, Elf32_Word{PT_DYNAMIC}, &Elf32_Phdr::p_type);
    if (dynamic == image_.segments.end()) throw Error("the library has no dynamic segment");
    const ByteView entries = slice(image_.body, dynamic->p_offset, dynamic->p_filesz);
    for (size_t offset = 0;; offset += sizeof(Elf32_Dyn)) {
      const auto entry = load<Elf32_Dyn>(entries, offset);
      if (entry.d_tag == DT_NULL) return;
      tags_[entry.d_tag] = entry.d_un.d_val;
    }
  }

  [[nodiscard]] uint32_t tag(Elf32_Sword name) const { return tags_.contains(name) ? tags_.at(name) : 0; }

  [[nodiscard]] uint64_t file_offset(uint64_t address, uint64_t size) const {
    for (const Elf32_Phdr& segment : image_.segments) {
      if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
          address - segment.p_vaddr + size <= segment.p_filesz) {
        return address - segment.p_vaddr + segment.p_offset;
      }
    }
    throw Error("the dynamic section points outside the library");
  }

  template <class Record>
  [[nodiscard]] Record at_address(uint64_t address) const {
    return load<Record>(image_.body, file_offset(address, sizeof(Record)));
  }

  // The file offsets of a table's records.
  [[nodiscard]] std::set<uint64_t> table(Elf32_Sword address_tag, Elf32_Sword size_tag) const {
    std::set<uint64_t> offsets;
    for (uint64_t at = 0; at < tag(size_tag); at += sizeof(Elf32_Rela)) {
      offsets.insert(file_offset(tag(address_tag) + at, sizeof(Elf32_Rela)));
    }
    return offsets;
  }

  [[nodiscard]] std::string symbol_name(uint32_t index) const {
    if (index == STN_UNDEF) return "a local symbol";
    const auto symbol = at_address<Elf32_Sym>(tag(DT_SYMTAB) + uint64_t{index} * sizeof(Elf32_Sym));
    std::string name;
    for (uint64_t at = uint64_t{tag(DT_STRTAB)} + symbol.st_name; at_address<char>(at) != '\0'; ++at) {
      name += at_address<char>(at);
    }
    return name;
  }

  void renumber(uint64_t offset) {
    auto record = load<Elf32_Rela>(image_.body, offset);
    const uint32_t type = ELF32_R_TYPE(record.r_info);
    const uint32_t symbol = ELF32_R_SYM(record.r_info);
    const auto* equivalent = std::ranges::find(kRelocationTypes, type, &Equivalent::x86);
    if (equivalent == kRelocationTypes.end()) {
      throw Error("the loader cannot express the relocation of type " + std::to_string(type) + " against " +
                  symbol_name(symbol));
    }
    record.r_info = ELF32_R_INFO(symbol, equivalent->dsp);
    store(image_.body, offset, record);
  }

  // The stub is found by following a slot's lazy path, which works for a library without section headers too.
  void swap_resolver_words(const Elf32_Rela& slot) {
    const auto entry_address = at_address<uint32_t>(slot.r_offset);
    const auto entry = at_address<LazyEntry>(entry_address);
    const uint32_t stub_address = entry_address + uint32_t{sizeof entry} + entry.displacement;
    if (entry.push != kPushImmediate || entry.jump != kJumpRelative ||
        at_address<PltStub>(stub_address) != kLinkedStub) {
      throw Error("the PLT has an unknown form; build with -fPIC -fcf-protection=none");
    }
    store(image_.body, file_offset(stub_address, sizeof kPackedStub), kPackedStub);
  }

  Image& image_;
  std::map<Elf32_Sword, uint32_t> tags_;
};

}  // namespace

void convert_relocations(Image& image) { Converter(image).convert(); }

}  // namespace kandrel::pack
