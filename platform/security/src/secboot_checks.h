// The cryptographic checks that the secure-boot engine runs on a parsed chain and a signed image.
#pragma once

#include "platform/security/secboot.h"
#include "platform/security/src/x509.h"

namespace kandrel {

// Answers `result` after noting the failed check in the context's diagnostic record.
inline SecbootResult refuse(secboot_ctx& context, SecbootResult result, std::array<uint32_t, 3> seen = {},
                            uint32_t line = __builtin_LINE()) {
  context.diag = {static_cast<uint32_t>(result) << 16 | line, seen[0], seen[1], seen[2]};
  return result;
}

// Returns a failure to the caller as it is.
#define SECBOOT_TRY(expression)                                                                 \
  do {                                                                                          \
    if (const SecbootResult tried_ = (expression); tried_ != SecbootResult::kOk) return tried_; \
  } while (false)

// Hashes `first` followed by `second`, which may be empty, through the context's provider.
SecbootResult pl_secboot_hash(secboot_ctx& context, HashAlgorithm algorithm, Bytes first, Bytes second,
                              Sha256Digest& out);

// Fills in each certificate's digest.
SecbootResult pl_secboot_hash_certificates(secboot_ctx& context, secx509_cert_list& list);

// Checks the structure, the two links, the TCGs and the root hash. The root's own signature is not verified.
SecbootResult pl_secboot_verify_cert_chain(secboot_ctx& context, const secx509_cert_list& list,
                                           const secboot_fuse_info& fuses);

// Fills in the body and its digest in `verified`, and checks the signature over that digest as bound to the
// ids.
SecbootResult pl_secboot_verify_image_signature(secboot_ctx& context, const secx509_cert_list& list,
                                                const secboot_image_info& image, uint64_t hw_id,
                                                uint64_t sw_id, HashAlgorithm hash_alg,
                                                secboot_verified_info& verified);

// Whether the big-endian number is 3 or 65537.
bool pl_secboot_verify_exponent(Bytes exponent);

}  // namespace kandrel
