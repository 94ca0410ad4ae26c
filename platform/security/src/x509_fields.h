// The steps that the sources of the certificate parser share. Each answers false for a certificate to refuse.
#pragma once

#include <algorithm>

#include "platform/security/src/x509.h"

namespace kandrel {

template <size_t kSize>
using ObjectIdentifier = std::array<uint8_t, kSize>;

inline bool same_bytes(Bytes a, Bytes b) { return std::ranges::equal(a, b); }

// Steps into a field that must be there.
[[nodiscard]] inline bool take_field(secasn1_data& outer, secasn1_data& inner, DerTag tag) {
  return pl_pbl_secasn1_next_field(outer, inner, tag) == DerResult::kOk;
}

[[nodiscard]] inline bool take_contents(secasn1_data& outer, Bytes& contents, DerTag tag) {
  secasn1_data field;
  if (!take_field(outer, field, tag)) return false;
  contents = field.contents();
  return true;
}

// Hands the next field to `parse` if it has this tag. It is no fault for it to be absent.
template <typename Parse>
[[nodiscard]] bool optional_field(secasn1_data& outer, DerTag tag, Parse parse) {
  secasn1_data field;
  const DerResult result = pl_pbl_secasn1_next_field(outer, field, tag);
  return result == DerResult::kOk ? parse(field) : result != DerResult::kMalformed;
}

// Hands a field that must be there to `parse`, which must consume it exactly.
template <typename Parse>
[[nodiscard]] bool whole_field(secasn1_data& outer, DerTag tag, Parse parse) {
  secasn1_data field;
  return take_field(outer, field, tag) && parse(field) &&
         pl_pbl_secasn1_close_sequence(outer, field) == DerResult::kOk;
}

// Calls `parse`, which takes one member, until the list is used up.
template <typename Parse>
[[nodiscard]] bool each_member(secasn1_data& list, Parse parse) {
  while (!list.at_end()) {
    if (!parse(list)) return false;
  }
  return true;
}

[[nodiscard]] bool pl_pbl_secx509_parse_dn(secasn1_data& outer, secx509_dn& dn, secx509_ou_fields* fields);

// Takes the first directory name of a GeneralNames list; without one, the name is empty.
[[nodiscard]] bool pl_pbl_secx509_parse_gen_name_for_dir(secasn1_data& names, secx509_dn& dn);

[[nodiscard]] bool pl_pbl_secx509_parse_extensions(secasn1_data& tbs, secx509_cert& cert);

}  // namespace kandrel
