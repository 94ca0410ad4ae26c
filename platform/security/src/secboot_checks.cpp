#include "platform/security/src/secboot_checks.h"

#include <algorithm>

#include "platform/kandrel_heap/heap.h"
#include "platform/security/src/big_endian.h"
#include "platform/security/src/bignum.h"

namespace kandrel {
namespace {

using enum SecbootResult;

constexpr size_t kIssuerModulusSize = 256;
constexpr uint8_t kSoftwarePad = 0x36;
constexpr uint8_t kHardwarePad = 0x5C;

// The DigestInfo prefixes of RFC 8017.
constexpr std::array<uint8_t, 15> kSha1DigestInfo = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                     0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr std::array<uint8_t, 19> kSha256DigestInfo = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                                       0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                       0x01, 0x05, 0x00, 0x04, 0x20};

// One signature check. The block that a good signature yields is built and compared whole; nothing of what
// the signature does yield is parsed.
class RsaCheck {
 public:
  [[nodiscard]] bool open(const secx509_pubkey& key, Bytes signature) {
    size_ = key.mod.size();
    return read(modulus_, key.mod) && read(exponent_, key.exp) && read(signature_, signature) &&
           pl_secmath_BIGINT_modexp(result_, signature_, exponent_, modulus_) == MathResult::kOk;
  }

  // Whether the signature opened to 00 01 FF..FF 00, the prefix and the digest.
  [[nodiscard]] bool yields(Bytes prefix, Bytes digest) {
    constexpr size_t kMinFrameSize = 8;
    const size_t payload_size = prefix.size() + digest.size();
    std::array<uint8_t, kMaxModulusSize> buffer;
    if (size_ < kMinFrameSize + payload_size || size_ > buffer.size()) return false;

    const MutableBytes block = MutableBytes(buffer).first(size_);
    const MutableBytes frame = block.first(size_ - payload_size);
    std::ranges::fill(frame, 0xFF);
    frame[0] = 0;
    frame[1] = 1;
    frame.back() = 0;
    std::ranges::copy(prefix, block.last(payload_size).begin());
    std::ranges::copy(digest, block.last(digest.size()).begin());
    return read(expected_, block) && expected_.a == result_.a;
  }

 private:
  static bool read(BIGINT& number, Bytes bytes) {
    return pl_secmath_BIGINT_read_unsigned_bin(number, bytes) == MathResult::kOk;
  }

  size_t size_ = 0;
  BIGINT modulus_{};
  BIGINT exponent_{};
  BIGINT signature_{};
  BIGINT expected_{};
  BIGINT result_{};
};

HashAlgorithm link_algorithm(const secx509_cert& cert) {
  if (cert.sig_alg == SignatureAlgorithm::kSha1) return HashAlgorithm::kSha1;
  if (cert.sig_alg == SignatureAlgorithm::kSha256) return HashAlgorithm::kSha256;
  return HashAlgorithm::kNone;
}

Bytes digest_bytes(const Sha256Digest& digest, HashAlgorithm algorithm) {
  return Bytes(digest).first(digest_size(algorithm));
}

bool run_hash(const secboot_hash_ftbl& table, BymlHandle handle, Bytes first, Bytes second,
              MutableBytes out) {
  if (second.empty()) return table.HashAtomic(handle, {&first, 1}, {&out, 1}) == BymlResult::kOk;
  return table.HashUpdate(handle, {&first, 1}) == BymlResult::kOk &&
         table.HashUpdate(handle, {&second, 1}) == BymlResult::kOk &&
         table.HashFinal(handle, {&out, 1}) == BymlResult::kOk;
}

// Replaces the digest by the hash of the padded id and itself.
SecbootResult bind_to(secboot_ctx& context, HashAlgorithm algorithm, uint64_t id, uint8_t pad,
                      Sha256Digest& digest) {
  std::array<uint8_t, sizeof id> key;
  store_big_endian(key, id);
  for (uint8_t& byte : key) byte ^= pad;
  const Sha256Digest previous = digest;
  return pl_secboot_hash(context, algorithm, key, digest_bytes(previous, algorithm), digest);
}

SecbootResult verify_link(secboot_ctx& context, const secx509_cert_list& list, uint32_t link) {
  const secx509_cert& subject = list.cert[link];
  const secx509_pubkey& key = list.cert[link + 1].pubkey;
  const HashAlgorithm algorithm = link_algorithm(subject);
  const Bytes digest_info =
      algorithm == HashAlgorithm::kSha1 ? Bytes(kSha1DigestInfo) : Bytes(kSha256DigestInfo);

  const auto rsa = make_stack_pool<RsaCheck>();
  if (!rsa) return refuse(context, kBrokenLink, {link});
  if (key.mod.size() != kIssuerModulusSize) return refuse(context, kBrokenLink, {link, key.mod.size()});
  if (!pl_secboot_verify_exponent(key.exp)) return refuse(context, kBrokenLink, {link});
  if (algorithm == HashAlgorithm::kNone) return refuse(context, kBrokenLink, {link});
  if (!rsa->open(key, subject.sig)) return refuse(context, kBrokenLink, {link, subject.sig.size()});
  if (!rsa->yields(digest_info, digest_bytes(subject.digest, algorithm)))
    return refuse(context, kBrokenLink, {link});
  return kOk;
}

bool is_usable(const secx509_pubkey& key) {
  return !key.mod.empty() && key.mod.size() <= kMaxModulusSize && key.exp.size() <= kMaxExponentSize &&
         pl_secboot_verify_exponent(key.exp);
}

}  // namespace

SecbootResult pl_secboot_hash(secboot_ctx& context, HashAlgorithm algorithm, Bytes first, Bytes second,
                              Sha256Digest& out) {
  if (first.data() == nullptr || first.empty()) return refuse(context, kBadArgument);
  const secboot_hash_ftbl& table = context.hash_ftbl;
  BymlHandle handle = nullptr;
  const bool hashed =
      table.HashInit(&handle, algorithm) == BymlResult::kOk && run_hash(table, handle, first, second, out);
  const bool released = table.HashDeInit(&handle) == BymlResult::kOk;
  return hashed && released ? kOk : refuse(context, kHashFailed, {hashed, released});
}

SecbootResult pl_secboot_hash_certificates(secboot_ctx& context, secx509_cert_list& list) {
  for (uint32_t i = 0; i < list.count; ++i) {
    secx509_cert& cert = list.cert[i];
    const bool is_root = i + 1 == list.count;
    const HashAlgorithm algorithm = is_root ? HashAlgorithm::kSha256 : link_algorithm(cert);
    if (algorithm == HashAlgorithm::kNone) return refuse(context, kUnsupportedAlgorithm, {i});
    SECBOOT_TRY(pl_secboot_hash(context, algorithm, is_root ? cert.encoding : cert.tbs, {}, cert.digest));
  }
  return kOk;
}

SecbootResult pl_secboot_verify_cert_chain(secboot_ctx& context, const secx509_cert_list& list,
                                           const secboot_fuse_info& fuses) {
  if (list.count < 2 || list.count > kMaxCertificates) return refuse(context, kBadArgument, {list.count});
  if (pl_pbl_secx509_check_cert_list(list, {.ku_mask = kDigitalSignature, .ku_index = 0}) !=
      X509Result::kOk) {
    return refuse(context, kInvalidChain);
  }
  if (list.count != kMaxCertificates) return refuse(context, kInvalidChain, {list.count});
  for (uint32_t link = 0; link + 1 < list.count; ++link) SECBOOT_TRY(verify_link(context, list, link));

  // The hardware knows no TCGs, so these are always the stored ones.
  if (pl_pbl_secx509_verify_tcg(list, context.fuses.tcg_list, &context.fuses.tcg_policy) != X509Result::kOk) {
    return refuse(context, kInvalidChain);
  }
  return list.cert.back().digest == fuses.root_hash ? kOk : refuse(context, kOtherRoot);
}

SecbootResult pl_secboot_verify_image_signature(secboot_ctx& context, const secx509_cert_list& list,
                                                const secboot_image_info& image, uint64_t hw_id,
                                                uint64_t sw_id, HashAlgorithm hash_alg,
                                                secboot_verified_info& verified) {
  const auto rsa = make_stack_pool<RsaCheck>();
  if (!rsa) return refuse(context, kFailure);
  const secx509_pubkey& key = list.cert.front().pubkey;
  if (image.signature.size() % sizeof(uint32_t) != 0 || image.signature.size() != key.mod.size()) {
    return refuse(context, kBadArgument, {image.signature.size(), key.mod.size()});
  }

  const HashAlgorithm algorithm = hash_alg == HashAlgorithm::kSha256 ? hash_alg : HashAlgorithm::kSha1;
  Sha256Digest digest{};
  SECBOOT_TRY(pl_secboot_hash(context, algorithm, image.header, image.body, digest));
  verified.body = image.body;
  verified.digest_len = digest_size(algorithm);
  verified.digest = digest;
  SECBOOT_TRY(bind_to(context, algorithm, sw_id, kSoftwarePad, digest));
  SECBOOT_TRY(bind_to(context, algorithm, hw_id, kHardwarePad, digest));

  if (!is_usable(key)) return refuse(context, kBadAttestationKey, {key.mod.size(), key.exp.size()});
  if (!rsa->open(key, image.signature)) return refuse(context, kRsaFailed);
  // Unlike a certificate's, this signature carries no DigestInfo.
  return rsa->yields({}, digest_bytes(digest, algorithm)) ? kOk : refuse(context, kBadSignature);
}

bool pl_secboot_verify_exponent(Bytes exponent) {
  constexpr std::array<uint8_t, 1> k3 = {3};
  constexpr std::array<uint8_t, 3> k65537 = {1, 0, 1};
  const Bytes number = without_leading_zeros(exponent);
  return std::ranges::equal(number, k3) || std::ranges::equal(number, k65537);
}

}  // namespace kandrel
