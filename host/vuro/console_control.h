// Where the Vuro console goes: to standard error, unless it is redirected or captured.
#pragma once

#include <string>
#include <string_view>

namespace kandrel::host {

// Gets each print or write in one piece, on the thread that made it.
using ConsoleSink = void (*)(std::string_view text);

// Answers the previous sink; null stands for standard error.
ConsoleSink redirect_console(ConsoleSink sink);

// Collects what all threads print while it exists. One at a time.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  [[nodiscard]] std::string text() const;

 private:
  static void append(std::string_view text);

  std::string text_;
  ConsoleSink previous_;
};

}  // namespace kandrel::host
