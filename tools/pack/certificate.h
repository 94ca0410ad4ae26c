// X.509 certificates in the form that the shell's parser accepts.
#pragma once

#include <optional>

#include "tools/pack/crypto.h"

namespace kandrel::pack {

// The trusted code groups that a certificate may sign for, both ends included.
struct TcgRange {
  uint32_t first = 0;
  uint32_t last = 0;
};

struct CertificateRequest {
  std::string common_name;
  std::vector<std::string> units;  // organisational units; the identity fields go here
  bool authority = false;          // signs certificates, not libraries
  std::optional<TcgRange> tcg_range;
  const char* digest = kSha256;  // of the issuer's signature
};

// Copies share the certificate.
class Certificate {
 public:
  // Certifies `key` with `issuer_key`. Without an issuer, the certificate names itself as one.
  static Certificate issue(const CertificateRequest& request, const Key& key, const Certificate* issuer,
                           const Key& issuer_key);
  static Certificate from_pem(ByteView pem);

  [[nodiscard]] Bytes to_pem() const;
  [[nodiscard]] Bytes to_der() const;
  // The encoded subject name, which the shell scans for the identity fields.
  [[nodiscard]] std::string subject() const;

  [[nodiscard]] bool certifies(const Key& key) const;
  [[nodiscard]] bool is_issued_by(const Certificate& issuer) const;
  // The length of the modulus; 0 unless the key is an RSA key with the exponent 3 or 65537.
  [[nodiscard]] unsigned usable_key_bits() const;
  [[nodiscard]] bool has_version_field() const;

 private:
  explicit Certificate(std::shared_ptr<X509> certificate) : certificate_(std::move(certificate)) {}
  [[nodiscard]] X509* get() const { return certificate_.get(); }

  std::shared_ptr<X509> certificate_;
};

}  // namespace kandrel::pack
