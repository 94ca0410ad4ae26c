#include <kandrel/log.h>

#include "platform/security/src/x509_fields.h"

#define LOG_TCG(...) ZEB_debug_v2(ZEB_LOG_ERROR, "secboot_x509", __LINE__, __VA_ARGS__)

namespace kandrel {
namespace {

using enum X509Result;

bool usage_allows(const secx509_cert& cert, uint32_t index, const secx509_check_params& params) {
  if (params.ku_mask == kNoUsageChecks) return true;
  const bool usage_matters =
      index == params.ku_index && params.ku_mask != kAnyKeyUsage && cert.has_extensions;
  if (usage_matters && (cert.key_usage & params.ku_mask) == 0) return false;
  return cert.path_len == kNoPathLength || static_cast<int32_t>(index) <= cert.path_len + 1;
}

bool authority_key_matches(const secx509_cert& cert, const secx509_cert& issuer) {
  if (!cert.aki_key_id.empty() && issuer.has_ski && !same_bytes(cert.aki_key_id, issuer.ski)) return false;
  if (!cert.aki_serial.empty() && !same_bytes(cert.aki_serial, issuer.serial)) return false;
  return cert.aki_issuer.num_attributes == 0 || pl_pbl_secx509_name_cmp(cert.aki_issuer, issuer.issuer) == 0;
}

bool may_have_issued(const secx509_cert& issuer, const secx509_cert& cert) {
  return pl_pbl_secx509_name_cmp(issuer.subject, cert.issuer) == 0 &&
         (!cert.has_aki || authority_key_matches(cert, issuer)) &&
         (!issuer.has_key_usage || (issuer.key_usage & kKeyCertSign) != 0);
}

// The range of the attestation certificate, provided that the ranges nest. Without any, every TCG is in it.
std::optional<TcgRange> module_range(const secx509_cert_list& list) {
  if (list.cert[0].has_tcg_range && (list.count < 2 || !list.cert[1].has_tcg_range)) return std::nullopt;
  TcgRange range{0, UINT32_MAX};
  bool limited = false;
  for (size_t i = list.count; i-- > 0;) {
    const secx509_cert& cert = list.cert[i];
    if (!cert.has_tcg_range && !limited) continue;
    if (!cert.has_tcg_range || cert.tcg_range.start > cert.tcg_range.end || !range.encloses(cert.tcg_range)) {
      return std::nullopt;
    }
    range = cert.tcg_range;
    limited = true;
  }
  return range;
}

std::optional<uint32_t> first_in(TcgRange range, secboot_tcg_list tcgs) {
  for (const uint32_t tcg : tcgs) {
    if (range.holds(tcg)) return tcg;
  }
  return std::nullopt;
}

}  // namespace

X509Result pl_pbl_secx509_check_cert_list(const secx509_cert_list& list, const secx509_check_params& params) {
  if (list.count == 0 || list.count > list.cert.size()) return kRefused;
  for (uint32_t i = 0; i < list.count; ++i) {
    if (!usage_allows(list.cert[i], i, params)) return kRefused;
    if (i + 1 < list.count && !may_have_issued(list.cert[i + 1], list.cert[i])) return kRefused;
  }
  return kOk;
}

X509Result pl_pbl_secx509_verify_tcg(const secx509_cert_list& list, secboot_tcg_list device,
                                     const secboot_tcg_policy* policy) {
  if (list.count > list.cert.size()) return kBadArgument;
  const auto range = module_range(list);
  if (!range) return kRefused;

  if (policy != nullptr && policy->enable) {
    if (const auto blacklisted = first_in(*range, policy->tcgs)) {
      LOG_TCG("Blacklisted TCG: 0X%x", *blacklisted);
      return kRefused;
    }
    if (TcgRange{policy->low, policy->high}.encloses(*range)) return kOk;
  }
  if (first_in(*range, device)) return kOk;

  LOG_TCG("Module does not contain trusted TCG, Module TCG range: 0X%x - 0X%x", range->start, range->end);
  for (const uint32_t tcg : device) LOG_TCG("Device TCG: 0X%x", tcg);
  return kRefused;
}

}  // namespace kandrel
