#include "tools/pack/image.h"

#include <bit>

namespace kandrel::pack {
namespace {

static_assert(std::endian::native == std::endian::little, "records are stored as they lie in memory");

constexpr uint32_t kSegmentKindMask = 0x07000000;
constexpr uint32_t kSegmentKindHash = 0x02000000;
constexpr uint32_t kNoteAlignment = 4;

// A segment that is in the file but not in the library's memory.
Elf32_Phdr file_segment(uint32_t type, size_t offset, size_t size, uint32_t flags, uint32_t alignment) {
  if (offset + size > INT32_MAX) throw Error("the library is too large");
  const auto size32 = static_cast<uint32_t>(size);
  return {type, static_cast<uint32_t>(offset), 0, 0, size32, size32, flags, alignment};
}

Bytes moved_body(const Image& image) {
  Bytes body = image.body;
  std::vector<Elf32_Shdr> sections = section_headers(body, image.header);
  for (Elf32_Shdr& section : sections) {
    if (section.sh_type != SHT_NULL) section.sh_offset += kPageSize;
  }
  store_section_headers(body, image.header, sections);
  return body;
}

Bytes header_page(Elf32_Ehdr header, std::span<const Elf32_Phdr> segments, std::span<const Bytes> notes) {
  header.e_ehsize = sizeof header;
  header.e_phoff = sizeof header;
  header.e_phentsize = sizeof(Elf32_Phdr);
  header.e_phnum = static_cast<uint16_t>(segments.size());
  if (header.e_shnum != 0) header.e_shoff += kPageSize;

  Bytes page;
  append_record(page, header);
  for (const Elf32_Phdr& segment : segments) append_record(page, segment);
  for (const Bytes& note : notes) append(page, note);
  if (page.size() >= kPageSize) throw Error("the notes do not fit in the header page");
  page.resize(kPageSize);
  return page;
}

template <class Record>
std::vector<Record> load_table(ByteView file, uint64_t offset, size_t count) {
  std::vector<Record> table;
  for (size_t i = 0; i < count; ++i) table.push_back(load<Record>(file, offset + i * sizeof(Record)));
  return table;
}

}  // namespace

size_t program_header_count(const Image& image, bool is_signed) {
  return (is_signed ? 2 : 1) + image.segments.size() + image.notes.size();
}

Bytes lay_out(const Image& image, size_t hash_segment_size) {
  const bool is_signed = hash_segment_size != 0;
  const size_t count = program_header_count(image, is_signed);
  if (count > kMaxProgramHeaders) {
    throw Error("too many program headers: the library needs " + std::to_string(count) +
                ", the shell takes " + std::to_string(kMaxProgramHeaders));
  }

  Bytes body = moved_body(image);
  std::vector<Elf32_Phdr> segments(1);
  if (is_signed) {
    pad(body, kPageSize);
    segments.push_back(
        file_segment(PT_NULL, kPageSize + body.size(), hash_segment_size, kSegmentKindHash, kPageSize));
    body.resize(body.size() + hash_segment_size);
  }
  for (Elf32_Phdr segment : image.segments) {
    segment.p_offset += kPageSize;
    segments.push_back(segment);
  }
  size_t headers_end = sizeof(Elf32_Ehdr) + count * sizeof(Elf32_Phdr);
  for (const Bytes& note : image.notes) {
    segments.push_back(file_segment(PT_NOTE, headers_end, note.size(), PF_R, kNoteAlignment));
    headers_end += note.size();
  }
  segments.front() = file_segment(PT_NULL, 0, headers_end, 0, 0);

  Bytes file = header_page(image.header, segments, image.notes);
  append(file, body);
  return file;
}

std::vector<Elf32_Phdr> program_headers(ByteView file) {
  const auto header = load<Elf32_Ehdr>(file, 0);
  return load_table<Elf32_Phdr>(file, header.e_phoff, header.e_phnum);
}

std::vector<Elf32_Shdr> section_headers(ByteView file, const Elf32_Ehdr& header) {
  return load_table<Elf32_Shdr>(file, header.e_shoff, header.e_shnum);
}

void store_section_headers(Bytes& file, const Elf32_Ehdr& header, std::span<const Elf32_Shdr> sections) {
  for (size_t i = 0; i < sections.size(); ++i)
    store(file, header.e_shoff + i * sizeof(Elf32_Shdr), sections[i]);
}

bool is_hash_segment(const Elf32_Phdr& segment) {
  return (segment.p_flags & kSegmentKindMask) == kSegmentKindHash;
}

}  // namespace kandrel::pack
