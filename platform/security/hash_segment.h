// The hash segment, in which a signed library carries a header, the digest of each program header's file
// bytes, a signature over those two, and the signer's certificates. These functions find the pieces in a file
// that nobody has authenticated yet. They allocate nothing and answer 0, or -1 for a malformed file.
#pragma once

#include <array>

#include "platform/base/elf32.h"

namespace kandrel {

// The program header of the hash segment. Its own table entry is never compared; in a test-signature file
// that entry begins with the device's serial number.
inline constexpr uint32_t kHashSegmentIndex = 1;

struct HashSegmentHeader {
  std::array<uint32_t, 5> unread;  // but signed, like the other words
  uint32_t table_size;
  uint32_t unread_6;
  uint32_t signature_size;
  uint32_t unread_8;
  uint32_t chain_size;
};
static_assert(offsetof(HashSegmentHeader, table_size) == 20 &&
              offsetof(HashSegmentHeader, signature_size) == 28 &&
              offsetof(HashSegmentHeader, chain_size) == 36 && sizeof(HashSegmentHeader) == 40);

// What verification knows of one library while it loads. The views point into the library's first page and
// hash segment, or at its static hashes.
struct SigVerifyContext {
  enum class Mode : uint32_t { kSigned = 0, kStaticHashes = 1 };

  elf::ProgramHeaders program_headers;
  Bytes hash_table;

  // Signed libraries only. The last certificate is taken for the root; there may be none at all.
  Bytes header;
  Bytes signature;
  Bytes chain;
  std::array<Bytes, 3> certificates;
  uint32_t certificate_count = 0;

  // Set by the verification decision.
  uint32_t hash_entry_size = 0;
  Mode mode = Mode::kSigned;
};

// Splits a signed library. `page` holds at least the headers; a `segment` with null data means that there is
// none.
[[nodiscard]] int ParseELF(Bytes page, Bytes segment, SigVerifyContext& context);

// Checks the headers alike, and fills in only the program headers.
[[nodiscard]] int ParseUnsignedELF(Bytes page, SigVerifyContext& context);

// The length of the contents of the certificate at the start of `bytes`, or 0 when none starts there.
uint32_t GetCertLen(Bytes bytes);

// Find the hash segment of a whole file, and the serial slot in that segment.
[[nodiscard]] int ParseELF_GetHash(Bytes image, Bytes& segment);
[[nodiscard]] int ParseELF_GetSerial(Bytes image, Bytes segment, uint32_t& serial);

}  // namespace kandrel
