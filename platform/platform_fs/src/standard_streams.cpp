#include "platform/platform_fs/src/standard_streams.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/ZEB_utils/logging.h"
#include "port/libc.h"

namespace kandrel {
namespace {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

using Format = std::array<char, kLogLineSize>;

// A format that prints `text`. When there is no room to double its percent signs, they become blanks.
Format as_format(std::string_view text) {
  Format format{};
  text = text.substr(0, format.size() - 1);
  text = text.substr(0, text.find('\0'));
  const bool room = text.size() + std::count(text.begin(), text.end(), '%') < format.size();
  char* next = format.data();
  for (const char character : text) {
    if (character == '%' && room) *next++ = '%';
    *next++ = character == '%' && !room ? ' ' : character;
  }
  return format;
}

// The hooks get the text as the format, which takes no argument. The one that is passed is never read.
void log_output(int fd, std::string_view text) {
  const bool output = fd == kStandardOutput;
  ZEB_debug_legacy(output ? ZEB_LOG_HIGH : ZEB_LOG_ERROR, output ? "stdout" : "stderr", fd,
                   as_format(text).data(), 0);
}

}  // namespace

int write_standard_stream(int fd, const void* buffer, int length) {
  if (fd != kStandardInput) log_output(fd, {static_cast<const char*>(buffer), static_cast<size_t>(length)});
  return sys_write_angel(fd, buffer, length);
}

}  // namespace kandrel
