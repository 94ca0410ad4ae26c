#include <string_view>

#include "platform/security/src/x509_fields.h"

namespace kandrel {
namespace {

constexpr DerTag kDirectoryName = constructed_tag(4);

// An identity field is sixteen digits, any one character, and its keyword: "0000000000000003 DEBUG".
constexpr size_t kIdentityDigits = 16;
constexpr size_t kIdentityPrefix = kIdentityDigits + 1;

struct IdentityKeyword {
  std::string_view text;
  uint64_t secx509_ou_fields::*field;
};
constexpr std::array<IdentityKeyword, 3> kIdentityKeywords = {{
    {"DEBUG", &secx509_ou_fields::debug},
    {"SW_ID", &secx509_ou_fields::sw_id},
    {"HW_ID", &secx509_ou_fields::hw_id},
}};

// Stops at anything but an upper-case hexadecimal digit; the digits before it keep their places.
uint64_t identity_value(std::string_view digits) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  uint64_t value = 0;
  for (size_t i = 0; i < kIdentityDigits; ++i) {
    const size_t digit = kDigits.find(digits[i]);
    if (digit == std::string_view::npos) break;
    value |= uint64_t{digit} << (4 * (kIdentityDigits - 1 - i));
  }
  return value;
}

// Scans the raw encoding, without regard to its attributes; the last occurrence of a keyword counts.
void scan_identity(Bytes name, secx509_ou_fields& fields) {
  const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("SHA1")) fields.hash_alg = HashAlgorithm::kSha1;
    if (rest.starts_with("SHA256")) fields.hash_alg = HashAlgorithm::kSha256;
    if (at < kIdentityPrefix) continue;
    for (const IdentityKeyword& keyword : kIdentityKeywords) {
      if (rest.starts_with(keyword.text))
        fields.*keyword.field = identity_value(text.substr(at - kIdentityPrefix));
    }
  }
}

bool take_type_and_value(secasn1_data& attribute) {
  Bytes ignored;
  return take_contents(attribute, ignored, DerTag::kObjectIdentifier) &&
         take_contents(attribute, ignored, DerTag::kAny);
}

bool take_single_attribute(secasn1_data& set) {
  return whole_field(set, DerTag::kSequence, take_type_and_value);
}

}  // namespace

bool pl_pbl_secx509_parse_dn(secasn1_data& outer, secx509_dn& dn, secx509_ou_fields* fields) {
  dn = {};
  return whole_field(outer, DerTag::kSequence, [&](secasn1_data& name) {
    // Names are scanned and compared as byte strings, which takes a known length.
    if (name.is_indefinite()) return false;
    dn.data = name.contents();
    if (fields != nullptr) scan_identity(dn.data, *fields);
    return each_member(name, [&](secasn1_data& components) {
      ++dn.num_attributes;
      return whole_field(components, DerTag::kSet, take_single_attribute);
    });
  });
}

bool pl_pbl_secx509_parse_gen_name_for_dir(secasn1_data& names, secx509_dn& dn) {
  dn = {};
  while (!names.at_end()) {
    secasn1_data entry;
    if (take_field(names, entry, kDirectoryName)) return pl_pbl_secx509_parse_dn(entry, dn, nullptr);
    if (!take_field(names, entry, DerTag::kAny) || entry.is_indefinite()) return false;
  }
  return true;
}

int pl_pbl_secx509_name_cmp(const secx509_dn& a, const secx509_dn& b) {
  if (a.data.size() != b.data.size()) return static_cast<int>(a.data.size() - b.data.size());
  return a.data.empty() ? 0 : std::memcmp(a.data.data(), b.data.data(), a.data.size());
}

}  // namespace kandrel
