// The vocabulary of kandrel-pack: byte strings, checked access to the records in them, and the one exception
// that carries a line for the user.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kandrel::pack {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Bad input or a failed operation. The text is one line, fit to be shown as it stands.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline ByteView slice(ByteView file, uint64_t offset, uint64_t size) {
  if (offset > file.size() || size > file.size() - offset) throw Error("the file is cut short or damaged");
  return file.subspan(offset, size);
}

template <class Record>
Record load(ByteView file, uint64_t offset) {
  Record record;
  std::memcpy(&record, slice(file, offset, sizeof record).data(), sizeof record);
  return record;
}

template <class Record>
void store(Bytes& file, uint64_t offset, const Record& record) {
  const size_t size = slice(file, offset, sizeof record).size();
  std::memcpy(file.data() + offset, &record, size);
}

inline void append(Bytes& to, ByteView bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

template <class Record>
void append_record(Bytes& to, const Record& record) {
  to.resize(to.size() + sizeof record);
  store(to, to.size() - sizeof record, record);
}

// Appends zeros up to the next multiple of `alignment`.
inline void pad(Bytes& bytes, size_t alignment) {
  bytes.resize((bytes.size() + alignment - 1) / alignment * alignment);
}

inline Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string to_hex(ByteView bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) text += {kDigits[byte >> 4], kDigits[byte & 0xF]};
  return text;
}

}  // namespace kandrel::pack
