// The hash segment and its authentication: the input is a whole signed file, whose own root is trusted.

#include "platform/security/hash_segment.h"

#include "platform/security/secboot.h"

using namespace kandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes file(data, size);
  SigVerifyContext parts;
  Bytes segment;
  uint32_t serial = 0;
  (void)ParseUnsignedELF(file, parts);
  if (ParseELF_GetHash(file, segment) != 0) return 0;
  (void)ParseELF_GetSerial(file, segment, serial);
  // TODO: SigVerify_start_impl should take over from here, so that the whole decision is fuzzed.
  if (ParseELF(file, segment, parts) != 0 || parts.certificate_count == 0) return 0;

  secboot_ctx engine;
  secboot_verified_info verified;
  const secboot_image_info image{parts.header, parts.hash_table, parts.chain, parts.signature};
  pl_secboot_init(nullptr, &engine);
  pl_secboot_init_fuses(&engine, {.root_hash = sha256(parts.certificates[parts.certificate_count - 1]),
                                  .tcg_policy = {.enable = true, .low = 0, .high = UINT32_MAX}});
  (void)pl_secboot_authenticate(&engine, 1, &image, &verified);
  pl_secboot_deinit(&engine);
  return 0;
}
