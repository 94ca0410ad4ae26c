#include "platform/security/src/big_endian.h"
#include "platform/security/src/x509_fields.h"

namespace kandrel {
namespace {

constexpr DerTag kExtensions = constructed_tag(3);
constexpr DerTag kKeyIdentifier = primitive_tag(0);
constexpr DerTag kAuthorityCertIssuer = constructed_tag(1);
constexpr DerTag kAuthorityCertSerialNumber = primitive_tag(2);

constexpr size_t kMaxPathLengthSize = 2;

// 1.3.6.1.4.1.32473.1.1, which kandrel-pack writes too.
constexpr ObjectIdentifier<10> pl_pbl_secx509_ext_tcg_range = {0x2B, 6, 1, 4, 1, 0x81, 0xFD, 0x59, 1, 1};

// 2.5.29.number
template <uint8_t kNumber>
constexpr ObjectIdentifier<3> kStandardExtension = {0x55, 0x1D, kNumber};

constexpr ObjectIdentifier<8> pl_pbl_secx509_ex_key_sauth = {0x2B, 6, 1, 5, 5, 7, 3, 1};
constexpr ObjectIdentifier<8> pl_pbl_secx509_ex_key_cauth = {0x2B, 6, 1, 5, 5, 7, 3, 2};
constexpr ObjectIdentifier<8> pl_pbl_secx509_ex_key_code = {0x2B, 6, 1, 5, 5, 7, 3, 3};
constexpr ObjectIdentifier<8> pl_pbl_secx509_ex_key_email = {0x2B, 6, 1, 5, 5, 7, 3, 4};
constexpr ObjectIdentifier<8> pl_pbl_secx509_ex_key_time = {0x2B, 6, 1, 5, 5, 7, 3, 8};
constexpr ObjectIdentifier<9> pl_pbl_secx509_ex_key_ns_sgc = {0x60, 0x86, 0x48, 1, 0x86, 0xF8, 0x42, 4, 1};
constexpr ObjectIdentifier<10> pl_pbl_secx509_ex_key_ms_sgc = {0x2B, 6, 1, 4, 1, 0x82, 0x37, 10, 3, 3};

struct Purpose {
  Bytes identifier;
  uint32_t bit;
};
constexpr std::array<Purpose, 7> kPurposes = {{
    {pl_pbl_secx509_ex_key_sauth, 0x01},
    {pl_pbl_secx509_ex_key_cauth, 0x02},
    {pl_pbl_secx509_ex_key_code, 0x04},
    {pl_pbl_secx509_ex_key_email, 0x08},
    {pl_pbl_secx509_ex_key_time, 0x10},
    {pl_pbl_secx509_ex_key_ns_sgc, 0x20},
    {pl_pbl_secx509_ex_key_ms_sgc, 0x20},
}};

struct Extension {
  Bytes identifier;
  bool critical = false;
  secasn1_data value;
};

bool optional_contents(secasn1_data& outer, Bytes& contents, DerTag tag) {
  return optional_field(outer, tag, [&](const secasn1_data& field) {
    contents = field.contents();
    return true;
  });
}

bool optional_boolean(secasn1_data& outer, bool& value) {
  return optional_field(outer, DerTag::kBoolean, [&](const secasn1_data& field) {
    return pl_pbl_secasn1_decode_boolean(field, value) == DerResult::kOk;
  });
}

bool parse_authority_key_identifier(Extension& extension, secx509_cert& cert) {
  cert.has_aki = true;
  const auto parse_issuer = [&](secasn1_data& names) {
    return pl_pbl_secx509_parse_gen_name_for_dir(names, cert.aki_issuer);
  };
  secasn1_data fields;
  return !extension.critical && take_field(extension.value, fields, DerTag::kSequence) &&
         optional_contents(fields, cert.aki_key_id, kKeyIdentifier) &&
         optional_field(fields, kAuthorityCertIssuer, parse_issuer) &&
         optional_contents(fields, cert.aki_serial, kAuthorityCertSerialNumber);
}

bool parse_subject_key_identifier(Extension& extension, secx509_cert& cert) {
  cert.has_ski = true;
  return !extension.critical && optional_contents(extension.value, cert.ski, DerTag::kOctetString);
}

bool parse_key_usage(Extension& extension, secx509_cert& cert) {
  secasn1_data field;
  secasn1_bit_string bits;
  if (!take_field(extension.value, field, DerTag::kBitString)) return false;
  if (pl_pbl_secasn1_decode_bit_string(field, bits) != DerResult::kOk) return false;
  cert.has_key_usage = true;
  cert.key_usage = bits.data.empty() ? 0 : bits.data[0] << 1;
  if (bits.data.size() == 2) cert.key_usage |= bits.data[1] >> 7;
  return true;
}

bool parse_extended_key_usage(Extension& extension, secx509_cert& cert) {
  cert.has_ext_key_usage = true;
  const auto take_purpose = [&](secasn1_data& list) {
    Bytes identifier;
    if (!take_contents(list, identifier, DerTag::kObjectIdentifier)) return false;
    for (const Purpose& purpose : kPurposes) {
      if (same_bytes(identifier, purpose.identifier)) cert.ext_key_usage |= purpose.bit;
    }
    return true;
  };
  secasn1_data purposes;
  return take_field(extension.value, purposes, DerTag::kSequence) && each_member(purposes, take_purpose);
}

// Stands in for an empty subject name, and is otherwise of no interest.
bool parse_subject_alternative_name(Extension& extension, secx509_cert& cert) {
  if (cert.subject.num_attributes != 0) return true;
  secasn1_data names;
  return extension.critical && take_field(extension.value, names, DerTag::kSequence) &&
         pl_pbl_secx509_parse_gen_name_for_dir(names, cert.subject);
}

bool parse_basic_constraints(Extension& extension, secx509_cert& cert) {
  cert.has_basic_constraints = true;
  cert.is_ca = false;
  cert.path_len = kNoPathLength;
  const auto parse_path_length = [&](const secasn1_data& field) {
    const Bytes number = field.contents();
    if (number.empty() || number.size() > kMaxPathLengthSize) return false;
    cert.path_len = number.front();
    return true;
  };
  secasn1_data fields;
  return take_field(extension.value, fields, DerTag::kSequence) && optional_boolean(fields, cert.is_ca) &&
         optional_field(fields, DerTag::kInteger, parse_path_length);
}

bool pl_pbl_secx509_parse_ex_tcg_range(Extension& extension, secx509_cert& cert) {
  const Bytes words = extension.value.contents();
  if (words.size() != 2 * sizeof(uint32_t)) return false;
  cert.has_tcg_range = true;
  cert.tcg_range = {load_big_endian(words.first<4>()), load_big_endian(words.last<4>())};
  return true;
}

bool pass_over(Extension& /*extension*/, secx509_cert& /*cert*/) { return true; }

struct KnownExtension {
  Bytes identifier;
  bool (*parse)(Extension&, secx509_cert&);
};
constexpr std::array<KnownExtension, 10> kKnownExtensions = {{
    {kStandardExtension<35>, parse_authority_key_identifier},
    {kStandardExtension<14>, parse_subject_key_identifier},
    {kStandardExtension<15>, parse_key_usage},
    {kStandardExtension<37>, parse_extended_key_usage},
    {kStandardExtension<17>, parse_subject_alternative_name},
    {kStandardExtension<19>, parse_basic_constraints},
    {kStandardExtension<30>, pass_over},  // name constraints
    {kStandardExtension<36>, pass_over},  // policy constraints
    {kStandardExtension<32>, pass_over},  // certificate policies
    {pl_pbl_secx509_ext_tcg_range, pl_pbl_secx509_parse_ex_tcg_range},
}};

bool take_extension(secasn1_data& list, secx509_cert& cert) {
  Extension extension;
  const bool well_formed = whole_field(list, DerTag::kSequence, [&](secasn1_data& fields) {
    return take_contents(fields, extension.identifier, DerTag::kObjectIdentifier) &&
           optional_boolean(fields, extension.critical) && take_field(fields, extension.value, DerTag::kAny);
  });
  if (!well_formed) return false;
  for (const KnownExtension& known : kKnownExtensions) {
    if (same_bytes(extension.identifier, known.identifier)) return known.parse(extension, cert);
  }
  return !extension.critical;
}

}  // namespace

bool pl_pbl_secx509_parse_extensions(secasn1_data& tbs, secx509_cert& cert) {
  const auto take_all = [&](secasn1_data& list) {
    return each_member(list, [&](secasn1_data& rest) { return take_extension(rest, cert); });
  };
  return optional_field(tbs, kExtensions, [&](secasn1_data& block) {
    cert.has_extensions = true;
    return whole_field(block, DerTag::kSequence, take_all) && block.at_end();
  });
}

}  // namespace kandrel
