// The three ways in which a library earns the shell's trust: a signature, static hashes in the device's
// configuration, or a test-signature file that switches verification off on one device.
#pragma once

#include "tools/pack/crypto.h"
#include "tools/pack/image.h"

namespace kandrel::pack {

inline constexpr size_t kMaxChainSize = 8192;

// All that goes into a signature. chain.h makes one; a test may then spoil any field.
struct Signer {
  Key key;
  Bytes certificates;  // DER: attestation, CA, root
  const char* image_digest = kSha256;
  uint64_t sw_id = 0;
  uint64_t hw_id = 0;  // the shell binds every signature to 0
  const char* table_digest = kSha256;
};

// The finished file. A test-signature file has the device's serial number where a library has 0.
Bytes sign(const Image& image, const Signer& signer, uint32_t serial = 0);

// Fills in the hash segment of a file that sign() made with this signer and that was edited since.
void sign_again(Bytes& file, const Signer& signer, uint32_t serial = 0);

// What the key signs, given the hash segment's header and table.
Bytes bound_digest(const Signer& signer, ByteView header_and_table);

// One digest for each program header of a finished file, with zeros for a hash segment. For an unsigned file
// these are its static hashes.
Bytes hash_table(ByteView file, const char* algorithm = kSha256);

// A small image with one loadable segment that holds `contents`.
Image data_image(ByteView contents);

Bytes make_test_signature(uint32_t serial, const Signer& signer);

// The name under which the shell looks for that file first.
std::string test_signature_name(uint32_t serial);

}  // namespace kandrel::pack
