#include "tools/pack/signing.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace kandrel::pack {
namespace {

struct HashSegmentHeader {
  std::array<uint32_t, 5> unused{};
  uint32_t table_size = 0;
  uint32_t unused_too = 0;
  uint32_t signature_size = 0;
  uint32_t unused_last = 0;
  uint32_t chain_size = 0;
};
static_assert(offsetof(HashSegmentHeader, table_size) == 20 &&
              offsetof(HashSegmentHeader, signature_size) == 28 &&
              offsetof(HashSegmentHeader, chain_size) == 36 && sizeof(HashSegmentHeader) == 40);

constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

size_t digest_size(const char* algorithm) { return digest(algorithm, {}).size(); }

Bytes bind_to(const char* algorithm, uint64_t id, uint8_t pad, ByteView previous) {
  Bytes input;
  for (int shift = 56; shift >= 0; shift -= 8) input.push_back(static_cast<uint8_t>((id >> shift) ^ pad));
  append(input, previous);
  return digest(algorithm, input);
}

}  // namespace

Bytes sign(const Image& image, const Signer& signer, uint32_t serial) {
  const size_t table_size = program_header_count(image, true) * digest_size(signer.table_digest);
  Bytes file =
      lay_out(image, sizeof(HashSegmentHeader) + table_size + signer.key.size() + signer.certificates.size());
  sign_again(file, signer, serial);
  return file;
}

void sign_again(Bytes& file, const Signer& signer, uint32_t serial) {
  Bytes table = hash_table(file, signer.table_digest);
  store(table, kHashSegmentIndex * digest_size(signer.table_digest), serial);

  Bytes segment;
  append_record(segment, HashSegmentHeader{.table_size = static_cast<uint32_t>(table.size()),
                                           .signature_size = static_cast<uint32_t>(signer.key.size()),
                                           .chain_size = static_cast<uint32_t>(signer.certificates.size())});
  append(segment, table);
  append(segment, signer.key.sign_padded(bound_digest(signer, segment)));
  append(segment, signer.certificates);

  const Elf32_Phdr place = program_headers(file).at(kHashSegmentIndex);
  if (segment.size() > slice(file, place.p_offset, place.p_filesz).size())
    throw Error("the hash segment is too small");
  std::ranges::copy(segment, file.begin() + place.p_offset);
}

Bytes bound_digest(const Signer& signer, ByteView header_and_table) {
  const char* algorithm = signer.image_digest;
  const Bytes inner = bind_to(algorithm, signer.sw_id, kInnerPad, digest(algorithm, header_and_table));
  return bind_to(algorithm, signer.hw_id, kOuterPad, inner);
}

Bytes hash_table(ByteView file, const char* algorithm) {
  Bytes table;
  for (const Elf32_Phdr& segment : program_headers(file)) {
    append(table, is_hash_segment(segment)
                      ? Bytes(digest_size(algorithm))
                      : digest(algorithm, slice(file, segment.p_offset, segment.p_filesz)));
  }
  return table;
}

Image data_image(ByteView contents) {
  Image image;
  std::ranges::copy(
      std::array<uint8_t, 7>{ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, ELFCLASS32, ELFDATA2LSB, EV_CURRENT},
      image.header.e_ident);
  image.header.e_type = ET_DYN;
  image.header.e_machine = EM_386;
  image.header.e_version = EV_CURRENT;
  const auto size = static_cast<uint32_t>(contents.size());
  image.segments.push_back({PT_LOAD, 0, 0, 0, size, size, PF_R, kPageSize});
  append(image.body, contents);
  return image;
}

Bytes make_test_signature(uint32_t serial, const Signer& signer) {
  if (serial == 0) throw Error("the serial number 0 is reserved: every signed library carries it");
  return sign(data_image(bytes_of(test_signature_name(serial))), signer, serial);
}

std::string test_signature_name(uint32_t serial) {
  std::ostringstream name;
  name << "testsig-0x" << std::hex << serial << ".so";
  return name.str();
}

}  // namespace kandrel::pack
