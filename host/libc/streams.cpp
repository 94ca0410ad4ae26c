// Streams: the build machine's own stdio, over our descriptors.

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "port/files.h"

namespace kandrel::libc {
namespace {

// What a stream's hooks receive. fdopen() allocates it and close_stream() deletes it; `stream` is
// filled in late, since the stream is created from the cookie.
struct Cookie {
  int fd;
  FILE* stream = nullptr;
};

// The host's fileno does not know a cookie's descriptor.
class OpenStreams {
 public:
  // Never destroyed: streams are still closed while the process ends.
  static OpenStreams& all() {
    // Built at first use, because the standard streams below already register here while statics
    // are being initialised.
    static OpenStreams& streams = *new OpenStreams;
    return streams;
  }

  void add(const Cookie& cookie) {
    const std::lock_guard guard(mutex_);
    descriptors_[cookie.stream] = cookie.fd;
  }

  void remove(FILE* stream) {
    const std::lock_guard guard(mutex_);
    descriptors_.erase(stream);
  }

  // Uses the pointer only as a key and never looks into the stream, so asking about one that has
  // been closed is harmless and gives -1.
  int descriptor_of(FILE* stream) {
    const std::lock_guard guard(mutex_);
    const auto found = descriptors_.find(stream);
    return found != descriptors_.end() ? found->second : -1;
  }

 private:
  std::mutex mutex_;
  std::map<FILE*, int> descriptors_;
};

int fd_of(void* cookie) { return static_cast<Cookie*>(cookie)->fd; }

ssize_t read_stream(void* cookie, char* buffer, size_t length) { return read(fd_of(cookie), buffer, length); }

ssize_t write_stream(void* cookie, const char* buffer, size_t length) {
  // A write hook of fopencookie must report failure as 0 and not as a negative number, so -1
  // becomes 0 here.
  return std::max(write(fd_of(cookie), buffer, length), 0);
}

int seek_stream(void* cookie, off64_t* offset, int whence) {
  // lseek takes a long here. Where that has 32 bits, an offset of 3 GiB would change its value in
  // the cast, so it is refused first.
  if (*offset != static_cast<long>(*offset)) {
    errno = EOVERFLOW;
    return -1;
  }
  *offset = lseek(fd_of(cookie), static_cast<long>(*offset), whence);
  return *offset < 0 ? -1 : 0;
}

int close_stream(void* cookie) {
  // Copied because the cookie is deleted before its two values are used.
  const Cookie closing = *static_cast<Cookie*>(cookie);
  delete static_cast<Cookie*>(cookie);
  // Comes before close(), after which another open may get the same number while the old stream
  // still mapped to it.
  OpenStreams::all().remove(closing.stream);
  return close(closing.fd);
}

// The hooks cannot create a file only if it is new, so "x" is refused with everything else that is unknown.
std::optional<int> flags_for(std::string_view mode) {
  // Checks from the second character on; the first is left to the switch. "rb+" gives binary with
  // read and write, while "wx" is refused.
  if (mode.empty() || mode.find_first_not_of("b+te", 1) != std::string_view::npos) return std::nullopt;
  const bool update = mode.find('+') != std::string_view::npos;
  const int binary = mode.find('b') != std::string_view::npos ? KANDREL_O_BINARY : 0;
  const int writing = binary | KANDREL_O_CREAT | (update ? KANDREL_O_RDWR : KANDREL_O_WRONLY);
  switch (mode.front()) {
    case 'r':
      return binary | (update ? KANDREL_O_RDWR : KANDREL_O_RDONLY);
    case 'w':
      return writing | KANDREL_O_TRUNC;
    case 'a':
      return writing | KANDREL_O_APPEND;
    default:
      return std::nullopt;
  }
}

FILE* standard_stream(int fd, const char* mode, int buffering) {
  FILE* stream = fdopen(fd, mode);
  std::setvbuf(stream, nullptr, buffering, BUFSIZ);
  return stream;
}

}  // namespace

FILE* standard_input = standard_stream(0, "r", _IOLBF);
FILE* standard_output = standard_stream(1, "w", _IOLBF);
FILE* standard_error = standard_stream(2, "w", _IONBF);

FILE* fdopen(int fd, const char* mode) {
  auto* cookie = new Cookie{fd};
  FILE* stream = fopencookie(cookie, mode, {read_stream, write_stream, seek_stream, close_stream});
  // The descriptor stays open on failure and still belongs to the caller, which is why fopen()
  // closes it itself.
  if (stream == nullptr) {
    delete cookie;
    return nullptr;
  }
  cookie->stream = stream;
  OpenStreams::all().add(*cookie);
  return stream;
}

FILE* fopen(const char* path, const char* mode) {
  // A null mode is treated as an empty one, which flags_for() refuses, so it ends in EINVAL before
  // anything is opened.
  const auto flags = flags_for(mode != nullptr ? mode : "");
  if (!flags) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = open(path, *flags);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) close(fd);
  return stream;
}

int fileno(FILE* stream) {
  const int fd = OpenStreams::all().descriptor_of(stream);
  if (fd < 0) errno = EBADF;
  return fd;
}

int vprintf(const char* format, va_list arguments) {
  return std::vfprintf(standard_output, format, arguments);
}

int printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Qualified to reach the function above, which writes to `standard_output`, and not the host's
  // function of the same name.
  const int length = libc::vprintf(format, arguments);
  va_end(arguments);
  return length;
}

int puts(const char* text) { return std::fprintf(standard_output, "%s\n", text); }
int putchar(int character) { return std::fputc(character, standard_output); }
int getchar() { return std::fgetc(standard_input); }

void perror(const char* prefix) {
  // Without a prefix the separator goes too: "x" gives "x: " and the message, null or "" the
  // message alone.
  const bool named = prefix != nullptr && *prefix != '\0';
  std::fprintf(standard_error, "%s%s%s\n", named ? prefix : "", named ? ": " : "", std::strerror(errno));
}

void flush_standard_output() {
  // Never waits: if another thread holds the stream's lock, the flush is skipped. The descriptor
  // is looked up first, because a closed stream must not be locked.
  if (libc::fileno(standard_output) < 0 || ftrylockfile(standard_output) != 0) return;
  std::fflush(standard_output);
  funlockfile(standard_output);
}

}  // namespace kandrel::libc
