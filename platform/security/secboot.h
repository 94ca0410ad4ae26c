// The secure-boot engine: was this image signed by a chain that ends in the device's root of trust, and do
// the signer's identity fields fit the device and the image?
//
// Call init once, then init_fuses and authenticate for each image, and deinit at the end. The engine takes no
// locks, so two such pairs must not overlap on one context. What it borrows from the heaps it has returned
// when a call ends, and only a failed TCG check logs its reason.
#pragma once

#include <array>

#include "platform/security/hash_provider.h"
#include "platform/security/tcg.h"

namespace kandrel {

enum class SecbootResult : uint32_t {
  kOk = 0,
  kFailure = 1,  // no context to initialise, or no memory for the image check
  kBadArgument = 2,
  kBadAttestationKey = 3,
  kUnsupportedAlgorithm = 4,
  kRsaFailed = 5,
  kHashFailed = 6,
  kHardwareFailed = 7,
  kUnparsableChain = 8,
  kInvalidChain = 9,  // names, key usage, the number of certificates, or TCGs
  kBrokenLink = 10,
  kOtherRoot = 11,
  kBadSignature = 12,
  kOtherSoftwareType = 13,
  kOldSoftwareVersion = 14,
  kOtherHardware = 15,
  kDebugNotAllowed = 16,
  kInitFailed = 17,
  kDeinitFailed = 18,
};

// The device's side of one authentication. The TCG lists are borrowed, not copied.
struct secboot_fuse_info {
  Sha256Digest root_hash{};  // of the whole root certificate
  uint64_t hw_id = 0;        // HW_ID must equal it, and the signature is bound to it
  bool use_serial = false;   // HW_ID is not compared
  uint32_t serial = 0;       // a DEBUG value of 3 must name it
  bool root_only = false;    // take hw_id, use_serial and serial from the hardware instead
  secboot_tcg_list tcg_list;
  secboot_tcg_policy tcg_policy;
};

struct secboot_image_info {
  Bytes header;  // the signature covers this and the body
  Bytes body;
  Bytes chain;                  // at most 8192 bytes
  Bytes signature;              // at most 256
  uint32_t sw_type = 0;         // the lower half of SW_ID must equal it
  uint32_t min_sw_version = 0;  // the upper half must not be below it
};

// After a failure, holds what the earlier steps wrote.
struct secboot_verified_info {
  uint64_t sw_id = 0;
  uint64_t hw_id = 0;
  uint32_t debug = 0;
  Bytes body;
  uint32_t digest_len = 0;
  Sha256Digest digest{};  // of the header followed by the body
};

struct secboot_ctx {
  uint32_t magic = 0;
  secboot_hash_ftbl hash_ftbl{};
  // For a debugger: the last failed check (its result << 16 | its source line) and three values that it saw.
  std::array<uint32_t, 4> diag{};
  secboot_fuse_info fuses;
  bool fuses_set = false;
};

// A null table chooses the built-in provider. A failure leaves the context cleared.
SecbootResult pl_secboot_init(const secboot_hash_ftbl* hash_table, secboot_ctx* context);
// Clears the context even when it fails.
SecbootResult pl_secboot_deinit(secboot_ctx* context);
SecbootResult pl_secboot_init_fuses(secboot_ctx* context, secboot_fuse_info fuses);
// `code_id` tells the hardware what kind of image this is.
[[nodiscard]] SecbootResult pl_secboot_authenticate(secboot_ctx* context, uint32_t code_id,
                                                    const secboot_image_info* image,
                                                    secboot_verified_info* verified);

struct secboot_ftbl {
  decltype(&pl_secboot_init) init;
  decltype(&pl_secboot_deinit) deinit;
  decltype(&pl_secboot_authenticate) authenticate;
  decltype(&pl_secboot_init_fuses) init_fuses;
};

SecbootResult pl_secboot_get_ftbl(secboot_ftbl* table);

}  // namespace kandrel
