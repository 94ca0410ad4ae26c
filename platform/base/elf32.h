// The records of a little-endian ELF32 library file, for the runtime linker and signature verification.
// A file is outside input and need not be aligned: copy records out of it with read_at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/base/bounds.h"

namespace kandrel::elf {

inline constexpr std::array<uint8_t, 4> kMagic = {0x7F, 'E', 'L', 'F'};
inline constexpr uint8_t kClass32 = 1;
inline constexpr uint8_t kLittleEndian = 1;
inline constexpr uint8_t kBigEndian = 2;
inline constexpr uint8_t kCurrentVersion = 1;

enum class FileType : uint16_t { kExecutable = 2, kSharedObject = 3 };

struct Identity {
  std::array<uint8_t, 4> magic;
  uint8_t file_class;
  uint8_t encoding;
  uint8_t version;
  std::array<uint8_t, 9> padding;
};

struct Header {
  Identity e_ident;
  FileType e_type;
  uint16_t e_machine;
  uint32_t e_version;
  uint32_t e_entry;
  uint32_t e_phoff;
  uint32_t e_shoff;
  uint32_t e_flags;  // the low byte is the architecture
  uint16_t e_ehsize;
  uint16_t e_phentsize;
  uint16_t e_phnum;
  uint16_t e_shentsize;
  uint16_t e_shnum;
  uint16_t e_shstrndx;
};
static_assert(offsetof(Header, e_phoff) == 28 && offsetof(Header, e_phnum) == 44 && sizeof(Header) == 52);

enum class SegmentType : uint32_t {
  kNull = 0,
  kLoad = 1,
  kDynamic = 2,
  kInterpreter = 3,
  kNote = 4,
  kTls = 7
};

// Bits of p_flags.
inline constexpr uint32_t kSegmentExecute = 1;
inline constexpr uint32_t kSegmentWrite = 2;
inline constexpr uint32_t kSegmentRead = 4;
inline constexpr uint32_t kSegmentKindMask = 0x07000000;
inline constexpr uint32_t kSegmentKindHash = 0x02000000;

struct ProgramHeader {
  SegmentType p_type;
  uint32_t p_offset;
  uint32_t p_vaddr;
  uint32_t p_paddr;
  uint32_t p_filesz;
  uint32_t p_memsz;
  uint32_t p_flags;
  uint32_t p_align;

  // Whatever its type.
  [[nodiscard]] constexpr bool is_hash_segment() const {
    return (p_flags & kSegmentKindMask) == kSegmentKindHash;
  }
};
static_assert(offsetof(ProgramHeader, p_flags) == 24 && sizeof(ProgramHeader) == 32);

// A view of the program header table, where it lies in the file.
class ProgramHeaders {
 public:
  constexpr ProgramHeaders() = default;
  constexpr explicit ProgramHeaders(Bytes table) : table_(table) {}

  [[nodiscard]] Bytes bytes() const { return table_; }
  [[nodiscard]] uint32_t count() const { return table_.size() / sizeof(ProgramHeader); }

  // Empty from count() on.
  [[nodiscard]] std::optional<ProgramHeader> at(uint32_t index) const {
    return read_at<ProgramHeader>(table_, uint64_t{index} * sizeof(ProgramHeader));
  }

  // The index of the first hash segment.
  [[nodiscard]] std::optional<uint32_t> find_hash_segment() const {
    for (uint32_t index = 0; const auto segment = at(index); ++index) {
      if (segment->is_hash_segment()) return index;
    }
    return std::nullopt;
  }

 private:
  Bytes table_;
};

enum class SectionType : uint32_t { kSymbolTable = 2, kStringTable = 3 };

struct SectionHeader {
  uint32_t sh_name;
  SectionType sh_type;
  uint32_t sh_flags;
  uint32_t sh_addr;
  uint32_t sh_offset;
  uint32_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint32_t sh_addralign;
  uint32_t sh_entsize;
};
static_assert(offsetof(SectionHeader, sh_offset) == 16 && sizeof(SectionHeader) == 40);

// The name follows at once.
struct NoteHeader {
  uint32_t n_namesz;
  uint32_t n_descsz;
  uint32_t n_type;
};
static_assert(sizeof(NoteHeader) == 12);

enum class DynamicTag : uint32_t {
  kNull = 0,
  kNeeded = 1,
  kPltSize = 2,
  kPltGot = 3,
  kHash = 4,
  kStringTable = 5,
  kSymbolTable = 6,
  kRela = 7,
  kRelaSize = 8,
  kRelaEntrySize = 9,
  kStringTableSize = 10,
  kSymbolSize = 11,
  kInit = 12,
  kFini = 13,
  kRunPath = 15,
  kSymbolic = 16,
  kRel = 17,
  kRelSize = 18,
  kRelEntrySize = 19,
  kPltFormat = 20,
  kDebug = 21,
  kTextRelocations = 22,
  kPltTable = 23,
  kGnuHash = 0x6FFFFEF5,
};

struct Dynamic {
  DynamicTag d_tag;
  uint32_t d_val;
};
static_assert(sizeof(Dynamic) == 8);

enum class SymbolBinding : uint8_t { kLocal = 0, kGlobal = 1, kWeak = 2 };
enum class SymbolType : uint8_t { kNone = 0, kFunction = 2, kSection = 3, kThreadLocal = 6 };

// Values of st_shndx.
inline constexpr uint16_t kUndefinedSection = 0;
inline constexpr uint16_t kAbsoluteSection = 0xFFF1;
inline constexpr uint16_t kCommonSection = 0xFFF2;

struct Symbol {
  uint32_t st_name;
  uint32_t st_value;
  uint32_t st_size;
  uint8_t st_info;
  uint8_t st_other;
  uint16_t st_shndx;

  [[nodiscard]] constexpr SymbolBinding binding() const { return static_cast<SymbolBinding>(st_info >> 4); }
  [[nodiscard]] constexpr SymbolType type() const { return static_cast<SymbolType>(st_info & 0xF); }

  // A global symbol without a type, a size or a section.
  static constexpr Symbol absolute(uint32_t value, uint32_t name = 0) {
    constexpr auto kInfo = static_cast<uint8_t>(SymbolBinding::kGlobal) << 4;
    return {.st_name = name, .st_value = value, .st_info = kInfo, .st_shndx = kAbsoluteSection};
  }
};
static_assert(offsetof(Symbol, st_shndx) == 14 && sizeof(Symbol) == 16);

struct Rela {
  uint32_t r_offset;
  uint32_t r_info;
  int32_t r_addend;

  [[nodiscard]] constexpr uint32_t type() const { return r_info & 0xFF; }
  [[nodiscard]] constexpr uint32_t symbol() const { return r_info >> 8; }
};
static_assert(sizeof(Rela) == 12);

}  // namespace kandrel::elf
