#include "tools/pack/chain.h"

#include <array>

#include "tools/pack/files.h"

namespace kandrel::pack {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kKeyBitStep = 64;

// An identity field is sixteen upper-case hexadecimal digits, a space and its keyword; the last one counts.
uint64_t identity_field(std::string_view subject, std::string_view keyword) {
  constexpr size_t kDigits = 16;
  const size_t at = subject.rfind(keyword);
  if (at == std::string_view::npos || at <= kDigits) return 0;
  std::string digits(subject.substr(at - kDigits - 1, kDigits));
  digits.resize(std::min(kDigits, digits.find_first_not_of("0123456789ABCDEF")));
  digits.resize(kDigits, '0');
  return std::stoull(digits, nullptr, 16);
}

const char* image_digest(std::string_view subject) {
  const size_t at = subject.rfind("SHA256");
  return at != std::string_view::npos && subject.find("SHA1", at) == std::string_view::npos ? kSha256 : kSha1;
}

template <class Object>
Object load_pem(const fs::path& path) {
  const Bytes pem = read_file(path);
  try {
    return Object::from_pem(pem);
  } catch (const Error& error) {
    throw Error(path.string() + ": " + error.what());
  }
}

Certificate load_certificate(const fs::path& path, bool authority) {
  auto certificate = load_pem<Certificate>(path);
  const unsigned bits = certificate.usable_key_bits();
  if (authority ? bits != kKeyBits : bits == 0 || bits > kKeyBits || bits % kKeyBitStep != 0) {
    throw Error(path.string() + " does not hold a 2048-bit RSA key with the exponent 3 or 65537");
  }
  if (!certificate.has_version_field()) throw Error(path.string() + " is not an X.509 version 3 certificate");
  return certificate;
}

}  // namespace

Signer Chain::signer(const Key& attestation_key) const {
  const std::string subject = attestation.subject();
  Signer signer{attestation_key, {}, image_digest(subject), identity_field(subject, "SW_ID")};
  for (const Certificate& certificate : {attestation, ca, root})
    append(signer.certificates, certificate.to_der());
  return signer;
}

Chain make_chain(const ChainKeys& keys, const ChainRequest& request) {
  const auto root = Certificate::issue(request.root, keys.root, nullptr, keys.root);
  const auto ca = Certificate::issue(request.ca, keys.ca, &root, keys.root);
  return {root, ca, Certificate::issue(request.attestation, keys.attestation, &ca, keys.ca)};
}

void save_chain(const fs::path& folder, const Chain& chain, const ChainKeys& keys) {
  const std::array<FolderEntry, 6> entries{{
      {"root.pem", chain.root.to_pem()},
      {"ca.pem", chain.ca.to_pem()},
      {"attestation.pem", chain.attestation.to_pem()},
      {"root.key", keys.root.to_pem(), true},
      {"ca.key", keys.ca.to_pem(), true},
      {"attestation.key", keys.attestation.to_pem(), true},
  }};
  write_folder(folder, entries);
}

Signer load_signer(const fs::path& folder) {
  const Chain chain{load_certificate(folder / "root.pem", true), load_certificate(folder / "ca.pem", true),
                    load_certificate(folder / "attestation.pem", false)};
  const auto key = load_pem<Key>(folder / "attestation.key");
  const auto check = [&](bool holds, const char* file, const char* problem) {
    if (!holds) throw Error((folder / file).string() + " " + problem);
  };
  check(chain.attestation.certifies(key), "attestation.key", "does not match attestation.pem");
  check(chain.attestation.is_issued_by(chain.ca), "attestation.pem", "was not issued by ca.pem");
  check(chain.ca.is_issued_by(chain.root), "ca.pem", "was not issued by root.pem");
  Signer signer = chain.signer(key);
  check(signer.certificates.size() <= kMaxChainSize, "attestation.pem",
        "has a chain of more than 8192 bytes");
  return signer;
}

}  // namespace kandrel::pack
