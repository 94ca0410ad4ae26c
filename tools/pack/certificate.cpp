#include "tools/pack/certificate.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>

#include "tools/pack/openssl.h"

namespace kandrel::pack {
namespace {

// The shell's certificate parser holds the same identifier.
constexpr const char* kTcgRangeExtension = "1.3.6.1.4.1.32473.1.1";
// The shell has no calendar, so a certificate cannot expire; this is how X.509 says so.
constexpr const char* kNoExpiry = "99991231235959Z";
constexpr int kSerialBits = 64;

void add_to_name(X509_NAME* name, int attribute, const std::string& value) {
  const Bytes text = bytes_of(value);
  require(X509_NAME_add_entry_by_NID(name, attribute, MBSTRING_UTF8, text.data(),
                                     static_cast<int>(text.size()), -1, 0) == 1,
          "put \"" + value + "\" in a name");
}

void set_random_serial(X509* certificate) {
  const auto serial = own(BN_new(), BN_free, "make a serial number");
  require(BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr,
          "make a serial number");
}

void add_extensions(X509* certificate, X509* issuer, const CertificateRequest& request) {
  X509V3_CTX context{};
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  const auto add = [&](const char* name, const char* value) {
    const std::string action = std::string("add the extension ") + name;
    const auto extension = own(X509V3_EXT_conf(nullptr, &context, name, value), X509_EXTENSION_free, action);
    require(X509_add_ext(certificate, extension.get(), -1) == 1, action);
  };
  add("basicConstraints", request.authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add("keyUsage", request.authority ? "critical,keyCertSign" : "critical,digitalSignature");
  add("subjectKeyIdentifier", "hash");
  if (issuer != certificate) add("authorityKeyIdentifier", "keyid");
  if (request.tcg_range) {
    std::array<char, 32> value{};
    std::snprintf(value.data(), value.size(), "DER:%08X%08X", request.tcg_range->first,
                  request.tcg_range->last);
    add(kTcgRangeExtension, value.data());
  }
}

// A question that libcrypto answers with "no" leaves a reason behind, which must not label a later failure.
bool answered(bool answer) {
  ERR_clear_error();
  return answer;
}

}  // namespace

Certificate Certificate::issue(const CertificateRequest& request, const Key& key, const Certificate* issuer,
                               const Key& issuer_key) {
  const std::string action = "make a certificate";
  Certificate result(own(X509_new(), X509_free, action));
  X509* certificate = result.get();
  X509* parent = issuer != nullptr ? issuer->get() : certificate;

  X509_NAME* subject = X509_get_subject_name(certificate);
  add_to_name(subject, NID_commonName, request.common_name);
  for (const std::string& unit : request.units) add_to_name(subject, NID_organizationalUnitName, unit);
  set_random_serial(certificate);
  require(X509_set_version(certificate, X509_VERSION_3) == 1 &&
              X509_set_issuer_name(certificate, X509_get_subject_name(parent)) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(certificate), 0) != nullptr &&
              ASN1_TIME_set_string(X509_getm_notAfter(certificate), kNoExpiry) == 1 &&
              X509_set_pubkey(certificate, key.get()) == 1,
          action);
  add_extensions(certificate, parent, request);
  require(X509_sign(certificate, issuer_key.get(), EVP_get_digestbyname(request.digest)) > 0, action);
  return result;
}

Certificate Certificate::from_pem(ByteView pem) {
  return Certificate(own(PEM_read_bio_X509(reader_of(pem).get(), nullptr, nullptr, nullptr), X509_free,
                         "read a PEM certificate"));
}

Bytes Certificate::to_pem() const {
  return capture([&](BIO* out) { return PEM_write_bio_X509(out, get()); });
}

Bytes Certificate::to_der() const {
  return capture([&](BIO* out) { return i2d_X509_bio(out, get()); });
}

std::string Certificate::subject() const {
  const unsigned char* der = nullptr;
  size_t size = 0;
  require(X509_NAME_get0_der(X509_get_subject_name(get()), &der, &size) == 1, "read a subject name");
  return {der, der + size};
}

bool Certificate::certifies(const Key& key) const {
  return answered(X509_check_private_key(get(), key.get()) == 1);
}

bool Certificate::is_issued_by(const Certificate& issuer) const {
  return answered(X509_check_issued(issuer.get(), get()) == X509_V_OK &&
                  X509_verify(get(), X509_get0_pubkey(issuer.get())) == 1);
}

unsigned Certificate::usable_key_bits() const {
  const EVP_PKEY* key = X509_get0_pubkey(get());
  size_t exponent = 0;
  const bool usable = answered(key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
                               EVP_PKEY_get_size_t_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent) == 1 &&
                               (exponent == 3 || exponent == kKeyExponent));
  return usable ? static_cast<unsigned>(EVP_PKEY_get_bits(key)) : 0;
}

bool Certificate::has_version_field() const { return X509_get_version(get()) != X509_VERSION_1; }

}  // namespace kandrel::pack
