// The Vuro console. It writes without a buffer or a lock, so that it also works on the way to a crash.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "host/vuro/console_control.h"
#include "port/libc.h"
#include "port/vuro.h"

namespace kandrel::host {
namespace {

constexpr size_t kLongestPrint = 1023;

constinit std::atomic<ConsoleSink> g_sink{nullptr};

constinit std::mutex g_capture_mutex;
constinit ConsoleCapture* g_capture = nullptr;

// Answers how many bytes could not be written.
size_t write_console(std::string_view text) {
  if (const ConsoleSink sink = g_sink) {
    sink(text);
    return 0;
  }
  while (!text.empty()) {
    const ssize_t written = TEMP_FAILURE_RETRY(write(STDERR_FILENO, text.data(), text.size()));
    if (written <= 0) break;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return text.size();
}

}  // namespace

ConsoleSink redirect_console(ConsoleSink sink) { return g_sink.exchange(sink); }

ConsoleCapture::ConsoleCapture() {
  const std::lock_guard lock(g_capture_mutex);
  g_capture = this;
  previous_ = redirect_console(append);
}

ConsoleCapture::~ConsoleCapture() {
  const std::lock_guard lock(g_capture_mutex);
  redirect_console(previous_);
  g_capture = nullptr;
}

std::string ConsoleCapture::text() const {
  const std::lock_guard lock(g_capture_mutex);
  return text_;
}

void ConsoleCapture::append(std::string_view text) {
  const std::lock_guard lock(g_capture_mutex);
  if (g_capture != nullptr) g_capture->text_ += text;
}

VURO_API int vuro_printf(const char* format, ...) {
  char text[kLongestPrint + 1];
  va_list arguments;
  va_start(arguments, format);
  const int full_length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (full_length < 0) return full_length;
  const size_t length = std::min(static_cast<size_t>(full_length), kLongestPrint);
  return static_cast<int>(length - write_console({text, length}));
}

extern "C" int sys_write_angel(int /*descriptor*/, const void* buffer, size_t length) {
  return static_cast<int>(write_console({static_cast<const char*>(buffer), length}));
}

}  // namespace kandrel::host
