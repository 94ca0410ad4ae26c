#include "tools/pack/crypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "tools/pack/openssl.h"

namespace kandrel::pack {

Bytes digest(const char* algorithm, ByteView data) {
  Bytes result(EVP_MAX_MD_SIZE);
  size_t size = 0;
  require(EVP_Q_digest(nullptr, algorithm, nullptr, data.data(), data.size(), result.data(), &size) == 1,
          "hash");
  result.resize(size);
  return result;
}

Key Key::generate(unsigned bits, unsigned exponent) {
  const std::string action = "generate a key";
  const auto context = own(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr), EVP_PKEY_CTX_free, action);
  const auto number = own(BN_new(), BN_free, action);
  EVP_PKEY* key = nullptr;
  require(BN_set_word(number.get(), exponent) == 1 && EVP_PKEY_keygen_init(context.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)) == 1 &&
              EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), number.get()) == 1 &&
              EVP_PKEY_keygen(context.get(), &key) == 1,
          action);
  return Key(own(key, EVP_PKEY_free, action));
}

Key Key::from_pem(ByteView pem) {
  return Key(own(PEM_read_bio_PrivateKey(reader_of(pem).get(), nullptr, nullptr, nullptr), EVP_PKEY_free,
                 "read a PEM private key"));
}

Bytes Key::to_pem() const {
  return capture(
      [&](BIO* out) { return PEM_write_bio_PrivateKey(out, get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

size_t Key::size() const { return static_cast<size_t>(EVP_PKEY_get_size(get())); }

Bytes Key::sign_padded(ByteView message) const { return sign(message, RSA_PKCS1_PADDING); }

Bytes Key::sign_block(ByteView block) const { return sign(block, RSA_NO_PADDING); }

Bytes Key::sign(ByteView input, int padding) const {
  const auto context = own(EVP_PKEY_CTX_new(get(), nullptr), EVP_PKEY_CTX_free, "sign");
  Bytes signature(size());
  size_t length = signature.size();
  require(EVP_PKEY_sign_init(context.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) == 1 &&
              EVP_PKEY_sign(context.get(), signature.data(), &length, input.data(), input.size()) == 1,
          "sign");
  return signature;
}

}  // namespace kandrel::pack
