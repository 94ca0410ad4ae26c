// Threads and stopwatches for the tests of the RTOS layer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/base/thread.h"

namespace kandrel {

// A Vuro thread that runs a function and is joined on destruction.
class TestThread {
 public:
  explicit TestThread(std::function<void()> body, const ThreadOptions& options = {})
      : body_(std::move(body)) {
    EXPECT_EQ(start_thread(id_, options, run, this), 0);
  }
  ~TestThread() { vuro_thread_join(id_, nullptr); }

  [[nodiscard]] vuro_thread_t id() const { return id_; }

  // Returns once the host reports the thread as sleeping inside its function.
  void wait_until_asleep() const {
    while (host_state() != 'S') std::this_thread::yield();
  }

 private:
  static void run(void* self) {
    auto& thread = *static_cast<TestThread*>(self);
    thread.host_id_ = gettid();
    thread.body_();
  }

  [[nodiscard]] char host_state() const {
    std::string line;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(host_id_) + "/stat"), line);
    return line.empty() ? '?' : line[line.rfind(')') + 2];
  }

  std::function<void()> body_;
  vuro_thread_t id_ = 0;
  std::atomic<pid_t> host_id_ = 0;
};

inline void on_another_thread(std::function<void()> body) { TestThread thread(std::move(body)); }

// Runs `body` with 0 to 7 at once, half of them on threads that Vuro did not create.
inline void on_eight_threads(const std::function<void(int)>& body) {
  std::deque<TestThread> vuro_threads;
  std::deque<std::jthread> host_threads;
  for (int i = 0; i < 8; i += 2) {
    vuro_threads.emplace_back([&body, i] { body(i); });
    host_threads.emplace_back(body, i + 1);
  }
}

inline int64_t microseconds_for(const std::function<void()>& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

}  // namespace kandrel
