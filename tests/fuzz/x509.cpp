// The DER decoder and the certificate parser: the input is a chain.

#include "platform/security/src/x509.h"

#include <cstdlib>

using namespace kandrel;

namespace {

// An empty part passes wherever it points, since a field that a certificate lacks has no place in
// it.
void require_inside(Bytes part, Bytes whole) {
  if (!part.empty() && !lies_inside(part, whole)) std::abort();
}

// Takes every element for a constructed one, and for each kind of primitive.
void walk(secasn1_data& outer, int depth) {
  secasn1_data inner;
  while (depth > 0 && pl_pbl_secasn1_next_field(outer, inner, DerTag::kAny) == DerResult::kOk) {
    require_inside(inner.contents(), inner.data);
    secasn1_bit_string bits;
    bool truth = false;
    uint32_t seconds = 0;
    (void)pl_pbl_secasn1_decode_bit_string(inner, bits);
    (void)pl_pbl_secasn1_decode_boolean(inner, truth);
    (void)pl_pbl_secasn1_decode_time(inner, seconds, inner.len == 13);
    // Noted before the walk, which gets `inner` by reference and may change it.
    const bool indefinite = inner.is_indefinite();
    walk(inner, depth - 1);
    // An element of indefinite length ends at a marker after its contents, so when closing it
    // fails, the start of the next one is unknown and the walk stops. A definite length already
    // tells where the next one starts, so there the walk goes on.
    if (pl_pbl_secasn1_close_sequence(outer, inner) != DerResult::kOk && indefinite) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes chain(data, size);
  if (secasn1_data outermost; pl_pbl_secasn1_start(chain, outermost) == DerResult::kOk) walk(outermost, 12);

  secx509_cert_list list;
  secx509_ou_fields fields;
  if (pl_pbl_secx509_parse_cert_buffer(chain, list, fields) != X509Result::kOk) return 0;
  // Just the first `count` entries of the array belong to the chain.
  for (const secx509_cert& cert : std::span(list.cert).first(list.count)) {
    require_inside(cert.encoding, chain);
    // The signature lies outside the signed part, so it is held against the whole encoding.
    require_inside(cert.sig, cert.encoding);
    // Whatever is believed of a certificate must have been signed.
    for (const Bytes field :
         {cert.serial, cert.issuer.data, cert.subject.data, cert.pubkey.mod, cert.pubkey.exp, cert.ski,
          cert.aki_key_id, cert.aki_issuer.data, cert.aki_serial}) {
      require_inside(field, cert.tbs);
    }
  }
  constexpr uint32_t kDeviceTcgs[] = {13};
  const secboot_tcg_policy trust_the_rest{.enable = true, .low = 0, .high = UINT32_MAX};
  (void)pl_pbl_secx509_check_cert_list(list, {.ku_mask = kDigitalSignature});
  (void)pl_pbl_secx509_verify_tcg(list, kDeviceTcgs, &trust_the_rest);
  return 0;
}
