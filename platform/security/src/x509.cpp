#include "platform/security/src/big_endian.h"
#include "platform/security/src/x509_fields.h"

namespace kandrel {
namespace {

using enum X509Result;

constexpr DerTag kVersion = constructed_tag(0);
constexpr DerTag kIssuerUniqueId = primitive_tag(1);
constexpr DerTag kSubjectUniqueId = primitive_tag(2);

constexpr uint32_t kVersionWithUniqueIds = 1;
constexpr uint32_t kVersionWithExtensions = 2;

constexpr size_t kMaxCertificateSize = 0xFFFF;
constexpr uint8_t kChainPadding = 0xFF;

// 1.2.840.113549.1.1.number
constexpr ObjectIdentifier<9> pkcs1(uint8_t number) {
  return {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 1, 1, number};
}

constexpr auto pl_pbl_secx509_asn1_rsa = pkcs1(1);
constexpr auto pl_pbl_secx509_md2WithRSAEncryption = pkcs1(2);
constexpr auto pl_pbl_secx509_md5WithRSAEncryption = pkcs1(4);
constexpr auto pl_pbl_secx509_sha1WithRSAEncryption = pkcs1(5);
constexpr auto pl_pbl_secx509_sha256WithRSAEncryption = pkcs1(11);

SignatureAlgorithm signature_algorithm_of(Bytes identifier) {
  if (same_bytes(identifier, pl_pbl_secx509_md5WithRSAEncryption)) return SignatureAlgorithm::kMd5;
  if (same_bytes(identifier, pl_pbl_secx509_md2WithRSAEncryption)) return SignatureAlgorithm::kMd2;
  if (same_bytes(identifier, pl_pbl_secx509_sha1WithRSAEncryption)) return SignatureAlgorithm::kSha1;
  if (same_bytes(identifier, pl_pbl_secx509_sha256WithRSAEncryption)) return SignatureAlgorithm::kSha256;
  return SignatureAlgorithm::kOther;
}

// The parameters can be anything, but must be there.
bool take_algorithm(secasn1_data& outer, Bytes& identifier) {
  return whole_field(outer, DerTag::kSequence, [&](secasn1_data& fields) {
    Bytes parameters;
    return take_contents(fields, identifier, DerTag::kObjectIdentifier) &&
           take_contents(fields, parameters, DerTag::kAny);
  });
}

bool take_bits(secasn1_data& outer, Bytes& bytes) {
  secasn1_data field;
  secasn1_bit_string bits;
  if (!take_field(outer, field, DerTag::kBitString)) return false;
  if (pl_pbl_secasn1_decode_bit_string(field, bits) != DerResult::kOk) return false;
  bytes = bits.data;
  return true;
}

bool take_number(secasn1_data& outer, Bytes& number, size_t max_size) {
  if (!take_contents(outer, number, DerTag::kInteger) || number.empty()) return false;
  number = without_leading_zeros(number);
  return number.size() <= max_size;
}

bool take_time(secasn1_data& validity, uint32_t& seconds) {
  secasn1_data field;
  const bool utc = take_field(validity, field, DerTag::kUtcTime);
  return (utc || take_field(validity, field, DerTag::kAny)) &&
         pl_pbl_secasn1_decode_time(field, seconds, utc) == DerResult::kOk;
}

bool pl_pbl_secx509_parse_version(secasn1_data& tbs, secx509_cert& cert) {
  return whole_field(tbs, kVersion, [&](secasn1_data& wrapper) {
    Bytes number;
    if (!take_contents(wrapper, number, DerTag::kInteger) || number.size() != 1) return false;
    cert.version = number.front();
    return cert.version <= kVersionWithExtensions;
  });
}

bool pl_pbl_secx509_parse_sig_algorithm(secasn1_data& outer, SignatureAlgorithm& algorithm) {
  Bytes identifier;
  if (!take_algorithm(outer, identifier)) return false;
  algorithm = signature_algorithm_of(identifier);
  return true;
}

bool pl_pbl_secx509_parse_validity(secasn1_data& tbs, secx509_cert& cert) {
  return whole_field(tbs, DerTag::kSequence, [&](secasn1_data& validity) {
    return take_time(validity, cert.not_before) && take_time(validity, cert.not_after);
  });
}

bool parse_rsa_key(Bytes encoding, secx509_pubkey& key) {
  secasn1_data numbers;
  return pl_pbl_secasn1_start(encoding, numbers) == DerResult::kOk &&
         take_number(numbers, key.mod, kMaxModulusSize) && take_number(numbers, key.exp, kMaxExponentSize) &&
         pl_pbl_secasn1_end(numbers) == DerResult::kOk;
}

bool pl_pbl_secx509_parse_pub_key(secasn1_data& tbs, secx509_pubkey& key) {
  return whole_field(tbs, DerTag::kSequence, [&](secasn1_data& fields) {
    Bytes identifier;
    if (!take_algorithm(fields, identifier)) return false;
    if (!same_bytes(identifier, pl_pbl_secx509_asn1_rsa)) return true;
    key.algorithm = KeyAlgorithm::kRsa;
    Bytes encoding;
    return take_bits(fields, encoding) && parse_rsa_key(encoding, key);
  });
}

bool pl_pbl_secx509_parse_unique_id(secasn1_data& tbs, secasn1_bit_string& id, DerTag tag) {
  return optional_field(tbs, tag, [&](const secasn1_data& field) {
    return pl_pbl_secasn1_decode_bit_string(field, id) == DerResult::kOk;
  });
}

bool parse_required_fields(secasn1_data& tbs, secx509_cert& cert, secx509_ou_fields* fields) {
  return pl_pbl_secx509_parse_version(tbs, cert) && take_contents(tbs, cert.serial, DerTag::kInteger) &&
         pl_pbl_secx509_parse_sig_algorithm(tbs, cert.tbs_sig_alg) &&
         pl_pbl_secx509_parse_dn(tbs, cert.issuer, nullptr) && pl_pbl_secx509_parse_validity(tbs, cert) &&
         pl_pbl_secx509_parse_dn(tbs, cert.subject, fields) && pl_pbl_secx509_parse_pub_key(tbs, cert.pubkey);
}

bool parse_optional_fields(secasn1_data& tbs, secx509_cert& cert) {
  if (cert.version < kVersionWithUniqueIds) return true;
  return pl_pbl_secx509_parse_unique_id(tbs, cert.issuer_uid, kIssuerUniqueId) &&
         pl_pbl_secx509_parse_unique_id(tbs, cert.subject_uid, kSubjectUniqueId) &&
         (cert.version < kVersionWithExtensions || pl_pbl_secx509_parse_extensions(tbs, cert));
}

X509Result parse_to_be_signed(secasn1_data& certificate, secx509_cert& cert, secx509_ou_fields* fields) {
  const Bytes start = certificate.data;
  secasn1_data tbs;
  if (!take_field(certificate, tbs, DerTag::kSequence) || !parse_required_fields(tbs, cert, fields))
    return kRefused;
  if (cert.pubkey.algorithm != KeyAlgorithm::kRsa) return kUnsupported;
  if (!parse_optional_fields(tbs, cert)) return kRefused;
  if (pl_pbl_secasn1_close_sequence(certificate, tbs) != DerResult::kOk) return kRefused;
  cert.tbs = start.first(start.size() - certificate.data.size());
  return kOk;
}

X509Result pl_pbl_secx509_parse_signature(secasn1_data& certificate, secx509_cert& cert) {
  if (!pl_pbl_secx509_parse_sig_algorithm(certificate, cert.sig_alg)) return kRefused;
  if (cert.sig_alg == SignatureAlgorithm::kOther) return kUnsupported;
  if (cert.sig_alg != cert.tbs_sig_alg || !take_bits(certificate, cert.sig)) return kRefused;
  cert.sig = without_leading_zeros(cert.sig);
  return cert.sig.size() <= kMaxModulusSize ? kOk : kRefused;
}

}  // namespace

X509Result pl_pbl_secx509_parse_certificate(Bytes input, secx509_cert& cert, secx509_ou_fields* fields) {
  if (input.data() == nullptr) return kBadArgument;
  cert = {};
  secasn1_data certificate;
  if (pl_pbl_secasn1_start(input, certificate) != DerResult::kOk) return kRefused;
  const size_t size = input.size() - certificate.data.size() + certificate.len;
  if (size > kMaxCertificateSize) return kRefused;  // an indefinite length ends here too
  cert.encoding = input.first(size);

  if (const X509Result result = parse_to_be_signed(certificate, cert, fields); result != kOk) return result;
  if (const X509Result result = pl_pbl_secx509_parse_signature(certificate, cert); result != kOk)
    return result;
  return pl_pbl_secasn1_end(certificate) == DerResult::kOk ? kOk : kRefused;
}

X509Result pl_pbl_secx509_parse_cert_buffer(Bytes chain, secx509_cert_list& list, secx509_ou_fields& fields) {
  if (chain.data() == nullptr || chain.empty()) return kBadArgument;
  if (chain.size() > kMaxCertificates * kMaxCertificateSize) return kBadChain;

  list.count = 0;
  for (secx509_cert& cert : list.cert) {
    const X509Result result =
        pl_pbl_secx509_parse_certificate(chain, cert, list.count == 0 ? &fields : nullptr);
    if (result != kOk) return result;
    chain = chain.subspan(cert.encoding.size());
    ++list.count;
    if (pl_pbl_secx509_name_cmp(cert.issuer, cert.subject) == 0) break;
  }
  const bool only_padding = std::ranges::all_of(chain, [](uint8_t byte) { return byte == kChainPadding; });
  return list.count > 1 && only_padding ? kOk : kBadChain;
}

}  // namespace kandrel
