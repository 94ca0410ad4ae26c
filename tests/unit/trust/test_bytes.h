// Byte strings for the trust tests: from hexadecimal, from text, and from the files of make_trust_fixtures.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/base/bounds.h"

namespace kandrel::test {

using Blob = std::vector<uint8_t>;

// A block of exactly this size, so that the sanitizer sees a read past its end.
inline Blob copy_of(Bytes bytes) { return {bytes.begin(), bytes.end()}; }

inline Blob text(std::string_view characters) { return {characters.begin(), characters.end()}; }

// Spaces are for the reader.
inline Blob hex(std::string digits) {
  std::erase(digits, ' ');
  Blob bytes(digits.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::stoi(digits.substr(2 * i, 2), nullptr, 16);
  return bytes;
}

inline Blob operator+(Blob a, const Blob& b) {
  a.insert(a.end(), b.begin(), b.end());
  return copy_of(a);
}

inline std::string fixture_path(const std::string& name) { return TRUST_FIXTURES "/" + name; }

inline Blob fixture(const std::string& name) {
  std::ifstream file(fixture_path(name), std::ios::binary | std::ios::ate);
  EXPECT_TRUE(file.is_open()) << name;
  Blob bytes(file.is_open() ? static_cast<size_t>(file.tellg()) : 0);
  file.seekg(0).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A result as the number that callers and logs know it by.
template <typename Result>
int code(Result result) {
  return static_cast<int>(result);
}

}  // namespace kandrel::test
