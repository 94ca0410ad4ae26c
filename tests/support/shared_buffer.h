// Builds a process shared buffer:
//
//   SharedBufferBuilder().words(0, {1234}).text(5, "liba.so;libb.so").bytes
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kandrel::test {

struct SharedBufferBuilder {
  SharedBufferBuilder& item(uint8_t id, const void* payload, size_t length) {
    // The first word counts the items in its low byte alone, so one buffer holds at most 255 of
    // them.
    ++bytes[0];
    // The id takes the top byte and the length the low 24 bits, so text(5, "ab") gets the header
    // 0x05000003. No padding follows a payload, so the next header may lie unaligned.
    const uint32_t header = uint32_t{id} << 24 | static_cast<uint32_t>(length);
    append(&header, sizeof header);
    append(payload, length);
    return *this;
  }

  SharedBufferBuilder& words(uint8_t id, const std::vector<uint32_t>& payload) {
    return item(id, payload.data(), std::span(payload).size_bytes());
  }

  // With its NUL.
  SharedBufferBuilder& text(uint8_t id, const char* payload) {
    return item(id, payload, std::string_view(payload).size() + 1);
  }

  void append(const void* data, size_t length) {
    for (const uint8_t byte : std::span(static_cast<const uint8_t*>(data), length)) bytes.push_back(byte);
  }

  std::vector<uint8_t> bytes = {0, 0, 0, 0};
};

}  // namespace kandrel::test
