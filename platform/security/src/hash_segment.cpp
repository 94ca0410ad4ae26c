#include "platform/security/hash_segment.h"

#include "platform/base/log.h"
#include "platform/security/sha.h"

namespace kandrel {
namespace {

constexpr int kMalformed = -1;

// A SEQUENCE with a length of two bytes.
constexpr size_t kCertificateHeaderSize = 4;
constexpr uint8_t kSequenceTag = 0x30;
constexpr uint8_t kTwoLengthBytes = 0x82;

bool is_supported(const elf::Header& header) {
  const elf::Identity& identity = header.e_ident;
  return identity.magic == elf::kMagic && identity.file_class == elf::kClass32 &&
         identity.encoding == elf::kLittleEndian && identity.version == elf::kCurrentVersion &&
         header.e_ehsize == sizeof header && header.e_phentsize == sizeof(elf::ProgramHeader);
}

std::optional<elf::ProgramHeaders> checked_program_headers(Bytes file) {
  if (file.size() <= sizeof(elf::Header)) return std::nullopt;
  // The headers must end before the buffer does.
  const Bytes inside = file.first(file.size() - 1);
  const auto header = read_at<elf::Header>(inside, 0);
  if (!header || !is_supported(*header)) return std::nullopt;
  const auto table = slice(inside, header->e_phoff, header->e_phnum * sizeof(elf::ProgramHeader));
  if (!table) return std::nullopt;
  return elf::ProgramHeaders(*table);
}

// Header 1 of a signed library is never hashed, so it must be the hash segment, and must not be loaded.
std::optional<elf::ProgramHeaders> signed_program_headers(Bytes file) {
  const auto headers = checked_program_headers(file);
  if (!headers || headers->find_hash_segment() != kHashSegmentIndex) return std::nullopt;
  return headers->at(kHashSegmentIndex)->p_type != elf::SegmentType::kLoad ? headers : std::nullopt;
}

bool take(Bytes& rest, size_t size, Bytes& piece) {
  if (size > rest.size()) return false;
  piece = rest.first(size);
  rest = rest.subspan(size);
  return true;
}

bool split_segment(Bytes segment, SigVerifyContext& context) {
  const auto header = read_at<HashSegmentHeader>(segment, 0);
  return header && header->table_size >= kSha256Size && take(segment, sizeof *header, context.header) &&
         take(segment, header->table_size, context.hash_table) &&
         take(segment, header->signature_size, context.signature) &&
         take(segment, header->chain_size, context.chain);
}

bool split_chain(SigVerifyContext& context) {
  Bytes rest = context.chain;
  context.certificate_count = 0;
  for (Bytes& certificate : context.certificates) {
    const uint32_t length = GetCertLen(rest);
    if (length == 0) break;
    if (!take(rest, kCertificateHeaderSize + length, certificate)) return false;
    ++context.certificate_count;
  }
  return true;
}

}  // namespace

uint32_t GetCertLen(Bytes bytes) {
  if (bytes.size() < kCertificateHeaderSize || bytes[0] != kSequenceTag || bytes[1] != kTwoLengthBytes)
    return 0;
  return bytes[2] << 8 | bytes[3];
}

int ParseELF(Bytes page, Bytes segment, SigVerifyContext& context) {
  TRACE_MEDIUM("ParseELF");
  if (segment.data() == nullptr) {
    LOG_ERROR("error: dynamic module is unsigned");
    return kMalformed;
  }
  const auto headers = signed_program_headers(page);
  if (!headers || !split_segment(segment, context) || !split_chain(context)) return kMalformed;
  context.program_headers = *headers;
  TRACE_MEDIUM("Hash Table: pHh %p cbHh %d pHashes %p cbHashes %d pPhs %p nPhs %d", context.header.data(),
               context.header.size(), context.hash_table.data(), context.hash_table.size(),
               headers->bytes().data(), headers->count());
  return 0;
}

int ParseUnsignedELF(Bytes page, SigVerifyContext& context) {
  TRACE_MEDIUM("ParseUnsignedELF");
  const auto headers = checked_program_headers(page);
  if (!headers) return kMalformed;
  context.program_headers = *headers;
  TRACE_MEDIUM("Hash Table: pHashes %p cbHashes %d pPhs %p nPhs %d", context.hash_table.data(),
               context.hash_table.size(), headers->bytes().data(), headers->count());
  return 0;
}

int ParseELF_GetHash(Bytes image, Bytes& segment) {
  const auto headers = signed_program_headers(image);
  const auto place = headers ? headers->at(kHashSegmentIndex) : std::nullopt;
  const auto found = place ? slice(image, place->p_offset, place->p_filesz) : std::nullopt;
  if (!found || found->size() < sizeof(HashSegmentHeader)) return kMalformed;
  segment = *found;
  return 0;
}

int ParseELF_GetSerial(Bytes image, Bytes segment, uint32_t& serial) {
  const auto headers = checked_program_headers(image);
  if (!headers || headers->count() == 0 || !lies_inside(segment, image)) return kMalformed;
  const auto header = read_at<HashSegmentHeader>(segment, 0);
  if (!header) return kMalformed;
  const uint32_t entry_size = header->table_size / headers->count();
  const auto slot = read_at<uint32_t>(segment, uint64_t{entry_size} * kHashSegmentIndex + sizeof *header);
  if (header->table_size <= entry_size || !slot) return kMalformed;
  serial = *slot;
  return 0;
}

}  // namespace kandrel
