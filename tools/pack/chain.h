// A signing chain and the folder that keeps it. The root certifies the CA, the CA certifies the attestation
// key, and the attestation key signs libraries. The folder holds NAME.pem and NAME.key for "root", "ca" and
// "attestation"; signing needs the three certificates and the attestation key only.
#pragma once

#include <filesystem>

#include "tools/pack/certificate.h"
#include "tools/pack/signing.h"

namespace kandrel::pack {

struct ChainKeys {
  Key root = Key::generate();
  Key ca = Key::generate();
  Key attestation = Key::generate();
};

struct ChainRequest {
  CertificateRequest root{"Kandrel root", {}, true, {}};
  CertificateRequest ca{"Kandrel CA", {}, true, {}};
  CertificateRequest attestation{"Kandrel attestation", {"SHA256"}, false, {}};

  // Limits the CA and the attestation key to these trusted code groups.
  void limit_to(TcgRange range) { ca.tcg_range = attestation.tcg_range = range; }
};

struct Chain {
  Certificate root;
  Certificate ca;
  Certificate attestation;

  // What the shell knows the root by.
  [[nodiscard]] Bytes root_hash() const { return digest(kSha256, root.to_der()); }

  // Checks nothing, so that tests can sign with chains that the shell must refuse.
  [[nodiscard]] Signer signer(const Key& attestation_key) const;
};

Chain make_chain(const ChainKeys& keys, const ChainRequest& request = {});

// The folder must be new or empty: keys are never overwritten.
void save_chain(const std::filesystem::path& folder, const Chain& chain, const ChainKeys& keys);

// Refuses a key that does not match its certificate, a broken link, and keys that the shell does not accept.
Signer load_signer(const std::filesystem::path& folder);

}  // namespace kandrel::pack
