// Ownership and error handling for libcrypto's objects. Private to the tool's sources.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>

#include <memory>

#include "tools/pack/bytes.h"

namespace kandrel::pack {

// Throws, with libcrypto's own reason, unless a call succeeded.
inline void require(bool succeeded, const std::string& action) {
  if (succeeded) return;
  const char* reason = ERR_reason_error_string(ERR_get_error());
  ERR_clear_error();
  throw Error("cannot " + action + (reason != nullptr ? std::string(": ") + reason : ""));
}

// Takes over the result of a call that answers null on failure.
template <class Object, class Release>
std::shared_ptr<Object> own(Object* object, Release release, const std::string& action) {
  require(object != nullptr, action);
  return {object, release};
}

inline std::shared_ptr<BIO> reader_of(ByteView bytes) {
  return own(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free, "read an empty file");
}

// What `write` sends to the stream that it is given.
template <class Write>
Bytes capture(Write write) {
  const auto stream = own(BIO_new(BIO_s_mem()), BIO_free, "open a buffer");
  require(write(stream.get()) == 1, "encode a key or certificate");
  char* data = nullptr;
  const auto size = BIO_get_mem_data(stream.get(), &data);
  return {data, data + size};
}

}  // namespace kandrel::pack
