#include "platform/rtld/src/image/load.h"

namespace kandrel {
namespace {

bool check_identity(const elf::Header& header, const char* name) {
  const elf::Identity& identity = header.e_ident;
  if (identity.magic != elf::kMagic) return REFUSE("bad elf magic in %s", name);
  if (identity.file_class != elf::kClass32) {
    return REFUSE("wrong ELF class %d expected %d in %s", identity.file_class, elf::kClass32, name);
  }
  if (identity.encoding != elf::kLittleEndian && identity.encoding != elf::kBigEndian) {
    return REFUSE("Invalid file encoding %d in %s", identity.encoding, name);
  }
  for (const uint32_t version : {uint32_t{identity.version}, header.e_version}) {
    if (version != elf::kCurrentVersion) return REFUSE("unsupported file version %d in %s", version, name);
  }
  return header.e_type == elf::FileType::kExecutable || header.e_type == elf::FileType::kSharedObject ||
         REFUSE("unsupported file type %d in %s", static_cast<int>(header.e_type), name);
}

uint32_t table_size(const elf::Header& header) { return header.e_phnum * sizeof(elf::ProgramHeader); }

bool check_table(const elf::Header& header, const char* name) {
  if (header.e_phoff == 0) return REFUSE("Bad program header offset %d in %s", header.e_phoff, name);
  if (header.e_phentsize != sizeof(elf::ProgramHeader)) {
    return REFUSE("Bad program header size %d in %s", header.e_phentsize, name);
  }
  if (header.e_phnum == 0) return REFUSE("No program headers found in %s", name);
  if (header.e_phoff > kPageSize) return REFUSE("Program header offset not found in first page in %s", name);
  if (!fits(header.e_phoff, table_size(header), kPageSize)) {
    return REFUSE("Elf_Phdr header not found in first page in %s", name);
  }
  return header.e_phnum <= kMaxProgramHeaders || REFUSE("too many segments %d in %s", header.e_phnum, name);
}

// Segment 0 is how the signature covers the headers.
bool check_first_segment(const elf::ProgramHeader& first) {
  if (first.p_type != elf::SegmentType::kNull && first.p_type != elf::SegmentType::kLoad) {
    return REFUSE("Segment#0 type should be either PT_LOAD or PT_NULL but it is 0x%X",
                  static_cast<uint32_t>(first.p_type));
  }
  return first.p_offset == 0 || REFUSE("Segment#0 offset should be 0 but it is 0x%X", first.p_offset);
}

bool refuse_missing_headers() { return REFUSE("mmap hdrs failed (0x%X B) at 0x%X", kPageSize, 0); }

bool take_header_page(Load& load) {
  const uint64_t start = rtld_get_time_us(load.hooks);
  if (!load.header_page.take(0, sizeof(elf::Header))) return refuse_missing_headers();
  TRACE_HIGH("read headers 0x%X -> %p (0x%X B)", 0, load.header_page.data(), kPageSize);
  load.object.times.hdr_mmap = rtld_get_time_us(load.hooks) - start;
  return load.header_page.make_read_only() || REFUSE("Cannot protect ELF/Program header");
}

}  // namespace

bool read_headers(Load& load) {
  if (!take_header_page(load)) return false;
  const Bytes page = load.header_page.bytes();
  const elf::Header& header = load.header = *read_at<elf::Header>(page, 0);
  if (!check_identity(header, load.file.name) || !check_table(header, load.file.name)) return false;
  if (!load.file.holds(header.e_phoff, table_size(header))) return refuse_missing_headers();
  load.program_headers = elf::ProgramHeaders(page.subspan(header.e_phoff, table_size(header)));
  return load.hooks.verify_segment == nullptr || check_first_segment(*load.program_headers.at(0));
}

}  // namespace kandrel
