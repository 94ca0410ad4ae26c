// Parses a chain of X.509 certificates in place and checks its structure; the cryptography is the engine's.
// Nothing is allocated or copied: the records point into the chain, and are to be discarded after a failure.
// Dates, the cA flag and the extended key usage are recorded, and deliberately never checked.
#pragma once

#include <array>

#include "platform/security/hash_provider.h"
#include "platform/security/src/der.h"
#include "platform/security/tcg.h"

namespace kandrel {

enum class [[nodiscard]] X509Result{kOk = 0, kBadChain = 1, kRefused = 3, kBadArgument = 8, kUnsupported = 9};

enum class SignatureAlgorithm : uint32_t { kMd5 = 0, kMd2 = 1, kSha1 = 2, kSha256 = 3, kOther = 4 };
enum class KeyAlgorithm : uint32_t { kRsa = 0, kOther = 3 };

inline constexpr size_t kMaxCertificates = 3;
inline constexpr size_t kMaxModulusSize = 256;  // and so of a signature
inline constexpr size_t kMaxExponentSize = 4;

// Bits of key_usage.
inline constexpr uint32_t kDigitalSignature = 0x100;
inline constexpr uint32_t kKeyCertSign = 0x08;

inline constexpr int32_t kNoPathLength = -1;

struct secx509_dn {
  uint32_t num_attributes = 0;
  Bytes data;
};

// Numbers are big-endian, without leading zeros.
struct secx509_pubkey {
  KeyAlgorithm algorithm = KeyAlgorithm::kOther;
  Bytes mod;
  Bytes exp;
};

struct secx509_cert {
  uint32_t version = 0;  // one less than its name
  Bytes serial;
  SignatureAlgorithm tbs_sig_alg = SignatureAlgorithm::kOther;
  secx509_dn issuer;
  uint32_t not_before = 0;
  uint32_t not_after = 0;
  secx509_dn subject;
  secx509_pubkey pubkey;
  secasn1_bit_string issuer_uid;
  secasn1_bit_string subject_uid;

  bool has_extensions = false;
  bool has_aki = false;
  Bytes aki_key_id;
  secx509_dn aki_issuer;
  Bytes aki_serial;
  bool has_ski = false;
  Bytes ski;
  bool has_key_usage = false;
  uint32_t key_usage = 0;
  bool has_ext_key_usage = false;
  uint32_t ext_key_usage = 0;
  bool has_basic_constraints = false;
  bool is_ca = false;
  int32_t path_len = kNoPathLength;
  bool has_tcg_range = false;
  TcgRange tcg_range;

  Bytes encoding;  // the whole certificate
  Bytes tbs;       // the to-be-signed part, with its header
  SignatureAlgorithm sig_alg = SignatureAlgorithm::kOther;
  Bytes sig;              // without leading zeros
  Sha256Digest digest{};  // filled by the engine: of `tbs`, or of the root's `encoding`
};

struct secx509_cert_list {
  std::array<secx509_cert, kMaxCertificates> cert;  // the attestation certificate comes first
  uint32_t count = 0;
};

// The identity fields in the attestation certificate's subject name; 0 when absent.
struct secx509_ou_fields {
  uint64_t debug = 0;
  uint64_t sw_id = 0;
  uint64_t hw_id = 0;
  HashAlgorithm hash_alg = HashAlgorithm::kNone;
};

inline constexpr uint32_t kNoUsageChecks = 0;         // neither key usage nor path length
inline constexpr uint32_t kAnyKeyUsage = 0xFFFFFFFF;  // path length only

// Certificate `ku_index`, if it has extensions, must have one of the key usages of `ku_mask`.
struct secx509_check_params {
  uint32_t ku_mask = kNoUsageChecks;
  uint32_t ku_index = 0;
};

// Takes two or three certificates, ending at a self-signed one, and then only bytes of 0xFF.
X509Result pl_pbl_secx509_parse_cert_buffer(Bytes chain, secx509_cert_list& list, secx509_ou_fields& fields);

// Parses the certificate at the start of `input`, and its identity fields unless `fields` is null.
X509Result pl_pbl_secx509_parse_certificate(Bytes input, secx509_cert& cert, secx509_ou_fields* fields);

// 0 when the two names have the same bytes.
int pl_pbl_secx509_name_cmp(const secx509_dn& a, const secx509_dn& b);

// Checks that each certificate names the next as its issuer, and that the next may issue it.
X509Result pl_pbl_secx509_check_cert_list(const secx509_cert_list& list, const secx509_check_params& params);

// Checks that the TCG ranges nest and that the device trusts the innermost; logs why not.
X509Result pl_pbl_secx509_verify_tcg(const secx509_cert_list& list, secboot_tcg_list device,
                                     const secboot_tcg_policy* policy);

}  // namespace kandrel
