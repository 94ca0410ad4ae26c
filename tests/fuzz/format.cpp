// Any format with any arguments gives one length at every buffer size, and stays inside the buffer.
// The input is a format, then optionally a NUL and the bytes of the arguments.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/std/format.h"

namespace {

constexpr int kLargestBuffer = 600;
constexpr size_t kGuardSize = 8;

// On 32-bit x86 an argument list is the address of its words. There are enough for any reading of the format.
std::vector<uint32_t> argument_words(const std::string& format, std::string_view bytes) {
  std::vector<uint32_t> words(2 * format.size() + 1);
  if (format.find('s') != std::string::npos) {
    // Any word may be taken for a string.
    std::fill(words.begin(), words.end(), reinterpret_cast<uintptr_t>("a string"));
  } else {
    bytes.copy(reinterpret_cast<char*>(words.data()), words.size() * sizeof(uint32_t));
  }
  return words;
}

void check(decltype(&kandrel::std_vsnprintf) print, const char* format, va_list args) {
  std::string whole(kLargestBuffer, '~');
  const int length = print(whole.data(), kLargestBuffer, format, args);
  if (length < 0) std::abort();
  const int kept = std::min(length, kLargestBuffer - 1);

  for (const int size : {0, 1, 2, kept / 2, kept, kept + 1}) {
    if (size > kept + 1) continue;
    std::string expected = size > 0 ? whole.substr(0, size - 1) + '\0' : "";
    expected.append(kGuardSize, '~');
    std::string buffer(size + kGuardSize, '~');
    if (print(buffer.data(), size, format, args) != length || buffer != expected) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(data, data + size);
  const std::string format(input.data(), std::strlen(input.c_str()));
  const std::string_view rest = std::string_view(input).substr(std::min(format.size() + 1, size));
  std::vector<uint32_t> words = argument_words(format, rest);
  check(kandrel::std_vsnprintf, format.c_str(), reinterpret_cast<va_list>(words.data()));
  check(kandrel::std_vstrlprintf, format.c_str(), reinterpret_cast<va_list>(words.data()));
  return 0;
}
