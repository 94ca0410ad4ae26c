// The record of every thread that Vuro knows. Private to host/vuro.
//
// A thread that Vuro did not create is adopted by its first call that needs an id; the main thread is
// adopted before `main`. The table is static and has no lock, because the exception handler reads it
// while threads are stopped at arbitrary points.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "port/vuro.h"

namespace kandrel::host {

struct Thread {
  enum Phase : uint32_t { kUnused, kPreparing, kRunning, kEnded };

  std::atomic<uint32_t> phase{kUnused};
  std::atomic<vuro_thread_t> id{0};
  std::atomic<vuro_thread_t> joinable_id{0};  // `id`, until a joiner takes it
  std::atomic<bool> half_released{false};     // of its end and a late detach, the second frees the record
  std::atomic<uint32_t> priority{0};
  std::atomic<uint32_t> futex_events{0};  // what the thread sleeps on in a Vuro futex wait
  vuro_thread_attr_t attr{};
  void (*entry)(void*) = nullptr;
  void* argument = nullptr;
  int exit_status = 0;
};

// Takes a record, in phase kPreparing and with a fresh id; null when the table is full, or when the thread is
// `limited` and the process has as many as `limit_threads` allows. Every record counts.
Thread* claim_thread(const vuro_thread_attr_t& attr, bool limited = false);
void release_thread(Thread& thread);

// Makes `thread` the record of the calling host thread until that ends.
void attach_thread(Thread& thread);

// Null unless the thread is running, or has ended and is not joined yet.
Thread* thread_by_id(vuro_thread_t id);

std::span<Thread> all_threads();

inline constinit thread_local vuro_thread_t t_thread_id = 0;
vuro_thread_t adopt_thread();

inline vuro_thread_t current_thread_id() {
  const vuro_thread_t id = t_thread_id;
  return id != 0 ? id : adopt_thread();
}

Thread& current_thread();

}  // namespace kandrel::host
