#include "platform/kandrel_dsp/library_checks.h"

#include <algorithm>
#include <string_view>

#include "platform/kandrel_heap/heap.h"
#include "platform/rtld/hooks.h"
#include "platform/security/oem_config.h"
#include "platform/security/signature.h"

namespace kandrel {
namespace {

constexpr size_t kMaxVersionText = 100;

bool refuse(const char* reason) {
  LOG_ERROR("%s", reason);
  return false;
}

bool is_valid_version(std::string_view version) {
  return version.find_first_not_of("0123456789.") == std::string_view::npos &&
         version.find("..") == std::string_view::npos;
}

// Takes one number and its dot off a valid version. One that has ended goes on with zeros.
uint32_t take_component(std::string_view& version) {
  constexpr uint64_t kDecimal = 10;
  const size_t length = std::min(version.find('.'), version.size());
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i)
    value = std::min<uint64_t>(value * kDecimal + (version[i] - '0'), UINT32_MAX);
  version.remove_prefix(std::min(length + 1, version.size()));
  return static_cast<uint32_t>(value);
}

// Whether `b` is higher than `a`.
bool version_cmp(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    const uint32_t from_a = take_component(a);
    const uint32_t from_b = take_component(b);
    if (from_a != from_b) return from_b > from_a;
  }
  return false;
}

bool exceeds(const char* version, const char* blacklisted) {
  if (!is_valid_version(version)) return refuse("Invalid version in NOTE segment of library");
  if (!is_valid_version(blacklisted)) return refuse("Invalid blacklisted version defined in oemconfig");
  if (version_cmp(blacklisted, version)) return true;
  LOG_ERROR("Version not supported, Library version: %s, Blacklisted version: %s", version, blacklisted);
  return false;
}

bool accept_version(std::string_view text) {
  if (text.size() > kMaxVersionText) {
    LOG_ERROR("Library NOTE segment length %d exceeds length limitation %d", kMaxVersionText + 1,
              kMaxVersionText);
    return false;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return refuse("Invalid NOTE segment format");
  char library[kMaxVersionText + 1] = {};
  std::copy_n(text.begin(), text.find_first_of(": "), library);
  const char* const version = text.data() + std::min(text.find_first_not_of(' ', colon + 1), text.size());

  char* listed = nullptr;
  if (dynconfig_get_lib_version(library, &listed) != OBU_SUCCESS) return false;
  const RpcPtr<char> blacklisted(listed);
  return listed == nullptr || *listed == '\0' || exceeds(version, listed);
}

bool accept_hash(const void* page, uint32_t page_length, const void* hash_segment, uint32_t hash_length,
                 const char* name) {
  if (library_version_check_enabled())
    return refuse("Library loading failed, as library doesn't have version \n");
  const void* const segment = address_of(hash_segment) != kUnmapped ? hash_segment : nullptr;
  Sha256Digest hash;
  // An unsigned library under test signing has no hash.
  if (SigVerify_get_lib_hash(page, page_length, segment, hash_length, hash, name) != 0) return true;
  return !dynconfig_verify_lib_hash(hash) || refuse("Library hash blacklisted");
}

}  // namespace

int check_arch_version(uint32_t e_flags) {
  uint32_t version = 0;
  if (vuro_sysenv_get_arch_version(&version) != VURO_OK) return 0;
  const auto dsp = static_cast<uint8_t>(version);
  const auto library = static_cast<uint8_t>(e_flags);
  if (library > dsp) {
    LOG_ERROR(
        "%s: ERROR: version check failed, rUBO arch version:0x%.2x, older than skel lib version:0x%.2x, "
        "ret_val: %d.",
        __func__, dsp, library, 0);
    return 0;
  }
  if (library < dsp) {
    LOG_ERROR(
        "%s: WARNING: version check mismatch, rUBO arch version:0x%.2x, newer than skel lib version:0x%.2x, "
        "library loaded, please note potential compatibility issues, ret_val: %d.",
        __func__, dsp, library, 1);
  }
  return 1;
}

void version_verification(const char* version, const void* page, uint32_t page_length,
                          const void* hash_segment, uint32_t hash_length, const char* name,
                          uint32_t* verdict) {
  const bool accepted = version != nullptr ? accept_version(version)
                                           : accept_hash(page, page_length, hash_segment, hash_length, name);
  *verdict = accepted ? OBU_SUCCESS : OBU_ELOAD;
}

}  // namespace kandrel
