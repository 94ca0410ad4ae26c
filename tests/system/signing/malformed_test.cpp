// A signature vouches for who made a library, not for its structure: a signed library whose tables or
// headers would have the loader read or write outside it is refused before any of its code runs.

#include <functional>

#include "tests/system/signing/fixture.h"

namespace kandrel::test {
namespace {

using testing::MatchesRegex;

// The cases aim at the end of the witness's one block, which holds all its segments.
constexpr uint32_t kBlockEnd = 0x3000;

uint32_t block_end(const pack::Bytes& file) {
  uint32_t end = 0;
  for (const Elf32_Phdr& header : pack::program_headers(file)) {
    if (header.p_type == PT_LOAD) end = std::max(end, header.p_vaddr + header.p_memsz);
  }
  return (end + 4095) / 4096 * 4096;
}

size_t index_of(const pack::Bytes& file, uint32_t type) {
  const std::vector<Elf32_Phdr> headers = pack::program_headers(file);
  return std::ranges::find(headers, type, &Elf32_Phdr::p_type) - headers.begin();
}

void set_header(pack::Bytes& file, size_t index, const Elf32_Phdr& header) {
  pack::store(file, sizeof(Elf32_Ehdr) + index * sizeof header, header);
}

// Where the file holds a library address.
size_t offset_of(const pack::Bytes& file, uint32_t address) {
  for (const Elf32_Phdr& header : pack::program_headers(file)) {
    if (header.p_type == PT_LOAD && address - header.p_vaddr < header.p_filesz)
      return header.p_offset + (address - header.p_vaddr);
  }
  throw std::logic_error("no file bytes at the address");
}

template <class Record>
Record read(const pack::Bytes& file, uint32_t address) {
  return pack::load<Record>(file, offset_of(file, address));
}

template <class Record>
void write(pack::Bytes& file, uint32_t address, const Record& record) {
  pack::store(file, offset_of(file, address), record);
}

size_t dynamic_entry(const pack::Bytes& file, Elf32_Sword tag) {
  const Elf32_Phdr dynamic = pack::program_headers(file).at(index_of(file, PT_DYNAMIC));
  for (size_t at = dynamic.p_offset; at < dynamic.p_offset + dynamic.p_filesz; at += sizeof(Elf32_Dyn)) {
    if (pack::load<Elf32_Dyn>(file, at).d_tag == tag) return at;
  }
  throw std::logic_error("the dynamic section has no such entry");
}

uint32_t value_of(const pack::Bytes& file, Elf32_Sword tag) {
  return pack::load<Elf32_Dyn>(file, dynamic_entry(file, tag)).d_un.d_val;
}

void set_entry(pack::Bytes& file, Elf32_Sword tag, Elf32_Sword new_tag, uint32_t value) {
  pack::store(file, dynamic_entry(file, tag), Elf32_Dyn{new_tag, {value}});
}

void set_value(pack::Bytes& file, Elf32_Sword tag, uint32_t value) { set_entry(file, tag, tag, value); }

void change_relocation(pack::Bytes& file, Elf32_Sword table, uint32_t offset, int32_t addend = 0) {
  const uint32_t address = value_of(file, table);
  auto relocation = read<Elf32_Rela>(file, address);
  relocation.r_offset = offset;
  relocation.r_addend = addend;
  write(file, address, relocation);
}

// Turns the version note into a thread-local segment. Its file bytes stay those of the note.
std::function<void(pack::Bytes&)> thread_local_segment(uint32_t address, uint32_t file_size,
                                                       uint32_t memory_size) {
  return [=](pack::Bytes& file) {
    const size_t index = index_of(file, PT_NOTE);
    const Elf32_Phdr note = pack::program_headers(file)[index];
    set_header(file, index, {PT_TLS, note.p_offset, address, address, file_size, memory_size, PF_R, 4});
  };
}

struct Case {
  const char* what;
  std::function<void(pack::Bytes&)> damage;
  testing::Matcher<const std::string&> refusal;
};

TEST_F(SigningTest, AMalformedLibraryIsRefusedBeforeItsCodeRunsAndTheShellServesOn) {
  // Lazily bound, so that the resolver would be the first to write its slots.
  const pack::Bytes good = pack::sign(
      witness({.architecture = 0x20, .version = "libwitness_skel.so:1.0", .flags = {"RTLD_LAZY"}}), signer);
  ASSERT_EQ(block_end(good), kBlockEnd);

  const Case cases[] = {
      {"a relocation whose word runs past the block",
       [](pack::Bytes& f) { change_relocation(f, DT_RELA, 0x2FFE); },
       "RW VA 0x2FFE (0x4 B) outside ELF segment"},
      {"a PLT slot that runs past the block", [](pack::Bytes& f) { change_relocation(f, DT_JMPREL, 0x2FFD); },
       "RW VA 0x2FFD (0x4 B) outside ELF segment"},
      {"a PLT slot that only the resolver would write past the block",
       [](pack::Bytes& f) { change_relocation(f, DT_JMPREL, 0x2FFF, -0x1000); },
       "RW VA 0x2FFF (0x4 B) outside ELF segment"},
      {"a PLT GOT whose resolver words run past the block",
       [](pack::Bytes& f) { set_value(f, DT_PLTGOT, 0x2FF8); }, "RW VA 0x2FF8 (0xC B) outside ELF segment"},
      {"a relocation table that runs past the library",
       [](pack::Bytes& f) {
         set_value(f, DT_RELA, 0x2000);
         set_value(f, DT_RELASZ, 0x7FFFFFF0);
       },
       "RX VA 0x2000 (0x7FFFFFF0 B) outside ELF segment"},
      {"a PLT table that runs past the library",
       [](pack::Bytes& f) {
         set_value(f, DT_JMPREL, 0x2000);
         set_value(f, DT_PLTRELSZ, 0x7FFFFFF0);
       },
       "RX VA 0x2000 (0x7FFFFFF0 B) outside ELF segment"},
      {"a relocation table out of alignment", [](pack::Bytes& f) { set_value(f, DT_RELA, 0x2002); },
       "RX VA 0x2002 not aligned to 4 B"},
      {"a hash table with more buckets than the library holds",
       [](pack::Bytes& f) {
         write(f, 0x2000, std::array<uint32_t, 2>{0x7FFFFFF0, 1});
         set_value(f, DT_HASH, 0x2000);
       },
       "RX VA 0x2000 (0x1FFFFFFCC B) outside ELF segment"},
      {"a hash table with more chains than the library holds",
       [](pack::Bytes& f) {
         write(f, 0x2000, std::array<uint32_t, 2>{1, 0x7FFFFFF0});
         set_value(f, DT_HASH, 0x2000);
       },
       "RX VA 0x2000 (0x1FFFFFFCC B) outside ELF segment"},
      {"a GNU hash table without bloom words",
       [](pack::Bytes& f) {
         write(f, value_of(f, DT_GNU_HASH), std::array<uint32_t, 8>{1, 6, 0, 0, 6, 0x10, 0x20, 0x31});
       },
       "bad GNU hash table in ./libwitness_skel.so"},
      {"GNU hash buckets that share a chain",
       [](pack::Bytes& f) {
         write(f, value_of(f, DT_GNU_HASH),
               std::array<uint32_t, 10>{2, 6, 1, 0, ~0U, 6, 6, 0x10, 0x20, 0x31});
       },
       "bad GNU hash table in ./libwitness_skel.so"},
      {"a GNU hash bucket far past its chains",
       [](pack::Bytes& f) {
         const uint32_t table = value_of(f, DT_GNU_HASH);
         const auto first_symbol = read<uint32_t>(f, table + 4);
         const auto bloom_words = read<uint32_t>(f, table + 8);
         write(f, table + 16 + 4 * bloom_words, first_symbol + 0x20000000);
       },
       "bad GNU hash table in ./libwitness_skel.so"},
      {"a symbol table that runs past the block", [](pack::Bytes& f) { set_value(f, DT_SYMTAB, 0x2FF0); },
       MatchesRegex(R"(RX VA 0x2FF0 \(0x[0-9A-F]+ B\) outside ELF segment)")},
      {"a string table that does not end in NUL", [](pack::Bytes& f) { set_value(f, DT_STRSZ, 2); },
       "string table of ./libwitness_skel.so does not end in NUL"},
      {"a symbol whose name lies outside the string table", [](pack::Bytes& f) { set_value(f, DT_STRSZ, 1); },
       MatchesRegex(R"(name 0x[0-9A-F]+ outside the string table of \./libwitness_skel\.so)")},
      {"a dynamic section that ends before its DT_NULL",
       [](pack::Bytes& f) {
         const size_t index = index_of(f, PT_DYNAMIC);
         Elf32_Phdr dynamic = pack::program_headers(f)[index];
         dynamic.p_filesz = dynamic.p_memsz = sizeof(Elf32_Dyn);
         set_header(f, index, dynamic);
       },
       "dynamic section without DT_NULL in ./libwitness_skel.so"},
      {"a thread-local image outside the block", thread_local_segment(0x3000, 4, 8),
       "RX VA 0x3000 outside ELF segment"},
      {"a thread-local image that runs past the block", thread_local_segment(0x2FF0, 0x20, 0x20),
       "RX VA 0x2FF0 (0x20 B) outside ELF segment"},
      {"a thread-local image larger than its memory", thread_local_segment(0x2000, 0x20, 0x10),
       "segment file size exceeds its memory size in libwitness_skel.so"},
      {"a thread-local memory size that wraps", thread_local_segment(0x2000, 0x10, 0xFFFF0000),
       "segment ends beyond the address space in libwitness_skel.so"},
      {"a hash segment with more file bytes than memory",
       [](pack::Bytes& f) {
         Elf32_Phdr hashes = pack::program_headers(f)[pack::kHashSegmentIndex];
         ++hashes.p_filesz;
         f.push_back(0);
         set_header(f, pack::kHashSegmentIndex, hashes);
       },
       "segment memory size should be >= file size"},
  };
  for (const Case& c : cases) {
    pack::Bytes file = good;
    c.damage(file);
    pack::sign_again(file, signer);
    EXPECT_THAT(verdict_on(file), c.refusal) << c.what;
  }

  EXPECT_EQ(verdict_on(good), "opened");
  EXPECT_TRUE(wait_for_log("the witness runs"));
  EXPECT_FALSE(wait_for_log("the witness runs", 2, {})) << "the code of a malformed library ran";
}

TEST_F(SigningTest, AHashChainThatLoopsEndsTheSearchOfItsLibrary) {
  pack::Bytes file = pack::sign(witness(), signer);
  set_entry(file, DT_GNU_HASH, DT_VERSYM, 0);  // which the loader passes over
  const uint32_t table = value_of(file, DT_HASH);
  const auto bucket_count = read<uint32_t>(file, table);
  for (uint32_t bucket = 0; bucket < bucket_count; ++bucket) write(file, table + 8 + 4 * bucket, uint32_t{1});
  write(file, table + 8 + 4 * bucket_count + 4, uint32_t{1});
  pack::sign_again(file, signer);
  EXPECT_EQ(verdict_on(file), "Undefined symbol \"witness_skel_invoke_uri\"");
  EXPECT_EQ(verdict_on(pack::sign(witness(), signer)), "opened");
}

}  // namespace
}  // namespace kandrel::test
