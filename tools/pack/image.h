// The shell's library format. A file is a header page (ELF header, program headers, notes), the body, and,
// when it is signed, the hash segment. Program header 0 covers the headers and notes; header 1 is the hash
// segment.
#pragma once

#include <elf.h>

#include "tools/pack/bytes.h"

namespace kandrel::pack {

inline constexpr uint32_t kPageSize = 4096;
inline constexpr size_t kMaxProgramHeaders = 10;
inline constexpr size_t kHashSegmentIndex = 1;

// A library before it is laid out. File offsets count from the start of the body.
struct Image {
  Elf32_Ehdr header{};
  std::vector<Elf32_Phdr> segments;
  std::vector<Bytes> notes;  // each becomes a segment of its own: the loader reads one note per segment
  Bytes body;
};

size_t program_header_count(const Image& image, bool is_signed);

// Makes the file, ending in a hash segment of zeros unless its size is 0.
Bytes lay_out(const Image& image, size_t hash_segment_size);

std::vector<Elf32_Phdr> program_headers(ByteView file);

// The section headers, none when the file has no table of them.
std::vector<Elf32_Shdr> section_headers(ByteView file, const Elf32_Ehdr& header);
void store_section_headers(Bytes& file, const Elf32_Ehdr& header, std::span<const Elf32_Shdr> sections);

bool is_hash_segment(const Elf32_Phdr& segment);

}  // namespace kandrel::pack
