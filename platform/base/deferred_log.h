// Error lines that arise under a lock which the listener needs. A log line can become a reverse call, so they
// are kept here and logged when the object ends. Declare it before the lock's guard.
#pragma once

#include <array>
#include <cstddef>

namespace kandrel {

class DeferredLog {
 public:
  DeferredLog() = default;
  DeferredLog(const DeferredLog&) = delete;
  DeferredLog& operator=(const DeferredLog&) = delete;
  ~DeferredLog() {
    if (count_ != 0) deliver();
  }

  // Keeps the first few lines and drops the others.
  [[gnu::format(printf, 4, 5)]] void add(const char* file, int line, const char* format, ...);

 private:
  struct Line {
    const char* file;
    int number;
    char text[160];
  };

  void deliver() const;

  std::array<Line, 4> lines_;
  size_t count_ = 0;
};

}  // namespace kandrel

#define DEFER_ERROR(log, ...) (log).add(__FILE__, __LINE__, __VA_ARGS__)
