#include "platform/security/secboot.h"

#include <kandrel/log.h>

#include "platform/security/src/secboot_checks.h"
#include "platform/security/src/secboot_fuses.h"

namespace kandrel {
namespace {

using enum SecbootResult;

constexpr uint32_t kMagic = 0x50425342;
constexpr size_t kMaxChainSize = 8192;

// The lower half of the DEBUG field.
constexpr uint32_t kDebugUnset = 0;
constexpr uint32_t kDebugDisabled = 2;
constexpr uint32_t kDebugOnOneDevice = 3;

constexpr uint32_t lower_half(uint64_t field) { return static_cast<uint32_t>(field); }
constexpr uint32_t upper_half(uint64_t field) { return static_cast<uint32_t>(field >> 32); }

bool is_complete(const secboot_hash_ftbl& table) {
  return table.Init != nullptr && table.DeInit != nullptr && table.HashInit != nullptr &&
         table.HashDeInit != nullptr && table.HashUpdate != nullptr && table.HashFinal != nullptr &&
         table.HashAtomic != nullptr;
}

bool is_region(Bytes bytes) {
  return bytes.data() != nullptr && !bytes.empty() && checked_add(address_of(bytes.data()), bytes.size());
}

bool is_well_formed(const secboot_image_info& image) {
  return is_region(image.header) && is_region(image.body) && is_region(image.chain) &&
         is_region(image.signature) && image.chain.size() <= kMaxChainSize &&
         image.signature.size() <= kMaxModulusSize;
}

SecbootResult check_software_id(secboot_ctx& context, uint64_t sw_id, const secboot_image_info& image) {
  const uint32_t type = lower_half(sw_id);
  const uint32_t version = upper_half(sw_id);
  if (type != image.sw_type) return refuse(context, kOtherSoftwareType, {type, image.sw_type});
  if (version < image.min_sw_version)
    return refuse(context, kOldSoftwareVersion, {version, image.min_sw_version});
  return kOk;
}

SecbootResult check_hardware_id(secboot_ctx& context, uint64_t hw_id, const secboot_fuse_info& fuses) {
  if (fuses.use_serial || hw_id == fuses.hw_id) return kOk;
  return refuse(context, kOtherHardware, {upper_half(hw_id), lower_half(hw_id)});
}

SecbootResult check_debug(secboot_ctx& context, uint64_t debug, uint32_t serial) {
  const uint32_t mode = lower_half(debug);
  if (mode == kDebugUnset || mode == kDebugDisabled) return kOk;
  if (mode == kDebugOnOneDevice && upper_half(debug) == serial) return kOk;
  return refuse(context, kDebugNotAllowed, {mode, upper_half(debug), serial});
}

SecbootResult authenticate(secboot_ctx& context, const secboot_fuse_info& fuses,
                           const secboot_image_info& image, secboot_verified_info& verified) {
  secx509_cert_list chain;
  secx509_ou_fields identity;
  if (const X509Result parsed = pl_pbl_secx509_parse_cert_buffer(image.chain, chain, identity);
      parsed != X509Result::kOk) {
    return refuse(context, kUnparsableChain, {static_cast<uint32_t>(parsed), chain.count});
  }
  SECBOOT_TRY(check_software_id(context, identity.sw_id, image));
  SECBOOT_TRY(pl_secboot_hash_certificates(context, chain));
  SECBOOT_TRY(pl_secboot_verify_cert_chain(context, chain, fuses));
  SECBOOT_TRY(check_hardware_id(context, identity.hw_id, fuses));
  SECBOOT_TRY(pl_secboot_verify_image_signature(context, chain, image, fuses.hw_id, identity.sw_id,
                                                identity.hash_alg, verified));
  verified.sw_id = identity.sw_id;
  verified.hw_id = fuses.hw_id;
  SECBOOT_TRY(check_debug(context, identity.debug, fuses.serial));
  verified.debug = lower_half(identity.debug);
  ZEB_debug_runtime(ZEB_LOG_RUNTIME_HIGH, "secboot", __LINE__, "6) pl_secboot_authenticate pass\n");
  return kOk;
}

}  // namespace

SecbootResult pl_secboot_init(const secboot_hash_ftbl* hash_table, secboot_ctx* context) {
  if (context == nullptr) return kFailure;
  const secboot_hash_ftbl provider = hash_table != nullptr ? *hash_table : PL_Byml;
  *context = {};
  if (!is_complete(provider) || provider.Init() != BymlResult::kOk) return kInitFailed;
  context->hash_ftbl = provider;
  context->magic = kMagic;
  return kOk;
}

SecbootResult pl_secboot_deinit(secboot_ctx* context) {
  if (context == nullptr) return kDeinitFailed;
  const bool released = context->magic == kMagic && context->hash_ftbl.DeInit() == BymlResult::kOk;
  *context = {};
  return released ? kOk : kDeinitFailed;
}

SecbootResult pl_secboot_init_fuses(secboot_ctx* context, secboot_fuse_info fuses) {
  if (context == nullptr) return kBadArgument;
  context->fuses = fuses;
  context->fuses_set = true;
  return kOk;
}

SecbootResult pl_secboot_authenticate(secboot_ctx* context, uint32_t code_id, const secboot_image_info* image,
                                      secboot_verified_info* verified) {
  if (context == nullptr || context->magic != kMagic) return kBadArgument;
  if (image == nullptr || verified == nullptr || !is_well_formed(*image))
    return refuse(*context, kBadArgument);
  *verified = {};
  secboot_fuse_info fuses = context->fuses;
  if (!context->fuses_set || fuses.root_only) SECBOOT_TRY(pl_secboot_read_hw_fuses(*context, code_id, fuses));
  return authenticate(*context, fuses, *image, *verified);
}

SecbootResult pl_secboot_get_ftbl(secboot_ftbl* table) {
  if (table == nullptr) return kBadArgument;
  *table = {pl_secboot_init, pl_secboot_deinit, pl_secboot_authenticate, pl_secboot_init_fuses};
  return kOk;
}

}  // namespace kandrel
