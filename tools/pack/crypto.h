// Digests and RSA keys, on libcrypto. The shell has its own code for both, so that each side checks the
// other.
#pragma once

#include <openssl/types.h>

#include <memory>

#include "tools/pack/bytes.h"

namespace kandrel::pack {

// Digest names are libcrypto's.
inline constexpr const char* kSha1 = "SHA1";
inline constexpr const char* kSha256 = "SHA256";

inline constexpr unsigned kKeyBits = 2048;
inline constexpr unsigned kKeyExponent = 65537;

Bytes digest(const char* algorithm, ByteView data);

// An RSA private key. Copies share it.
class Key {
 public:
  static Key generate(unsigned bits = kKeyBits, unsigned exponent = kKeyExponent);
  static Key from_pem(ByteView pem);

  [[nodiscard]] Bytes to_pem() const;

  // The length of the modulus, and so of every signature, in bytes.
  [[nodiscard]] size_t size() const;

  // Signs 00 01 FF..FF 00 `message`: nothing is hashed and no DigestInfo is added.
  [[nodiscard]] Bytes sign_padded(ByteView message) const;

  // The bare private operation on a block of size() bytes.
  [[nodiscard]] Bytes sign_block(ByteView block) const;

  [[nodiscard]] EVP_PKEY* get() const { return key_.get(); }

 private:
  explicit Key(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  [[nodiscard]] Bytes sign(ByteView input, int padding) const;

  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace kandrel::pack
