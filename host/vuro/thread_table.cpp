#include "host/vuro/thread_table.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "host/vuro/internal.h"
#include "host/vuro/thread_control.h"
#include "host/vuro/word_wait.h"
#include "port/processor.h"

namespace kandrel::host {
namespace {

constexpr uint32_t kMaxThreads = 1024;
// Ids count up to here before one is used again, so that a stale id does not name a new thread.
constexpr uint32_t kIdLimit = 0x10000;

constinit std::array<Thread, kMaxThreads> g_threads;
constinit std::atomic<uint32_t> g_ids_drawn{0};
constinit std::atomic<uint32_t> g_claimed{0};
constinit std::atomic<uint32_t> g_limit{kMaxThreads};

bool count_claim(bool limited) {
  uint32_t claimed = g_claimed;
  do {
    if (limited && claimed >= g_limit) return false;
  } while (!g_claimed.compare_exchange_weak(claimed, claimed + 1));
  return true;
}

Thread& slot_of(vuro_thread_t id) { return g_threads[id % kMaxThreads]; }

void on_thread_end(void* record) {
  Thread& thread = *static_cast<Thread*>(record);
  run_tls_destructors();
  release_tls_blocks();
  release_fault_stack();
  t_thread_id = 0;
  if (thread.attr.detach_state == VURO_THREAD_DETACHED || thread.half_released.exchange(true)) {
    release_thread(thread);
  } else {
    thread.phase = Thread::kEnded;
    wake(&thread.phase);
  }
}

// A key's destructor runs after those of `thread_local` objects, which may still call Vuro.
pthread_key_t thread_end_key() {
  static const pthread_key_t key = [] {
    pthread_key_t created{};
    if (pthread_key_create(&created, on_thread_end) != 0) std::abort();
    return created;
  }();
  return key;
}

[[gnu::constructor]] void start_vuro() {
  current_thread_id();
  catch_faults();
}

}  // namespace

void limit_threads(uint32_t most) { g_limit = most; }

Thread* claim_thread(const vuro_thread_attr_t& attr, bool limited) {
  if (!count_claim(limited)) return nullptr;
  for (uint32_t tries = 0; tries < kIdLimit; ++tries) {
    const vuro_thread_t id = ++g_ids_drawn % kIdLimit;
    Thread& thread = slot_of(id);
    uint32_t unused = Thread::kUnused;
    if (id == 0 || !thread.phase.compare_exchange_strong(unused, Thread::kPreparing)) continue;

    thread.attr = attr;
    thread.attr.name[VURO_THREAD_NAME_SIZE - 1] = '\0';
    thread.priority = attr.priority;
    thread.futex_events = 0;
    thread.exit_status = 0;
    thread.half_released = false;
    thread.joinable_id = attr.detach_state == VURO_THREAD_DETACHED ? 0 : id;
    thread.id = id;
    return &thread;
  }
  --g_claimed;
  return nullptr;
}

void release_thread(Thread& thread) {
  thread.id = 0;
  thread.joinable_id = 0;
  thread.phase = Thread::kUnused;
  --g_claimed;
}

void attach_thread(Thread& thread) {
  t_thread_id = thread.id;
  pthread_setspecific(thread_end_key(), &thread);
  provide_fault_stack();
}

Thread* thread_by_id(vuro_thread_t id) {
  Thread& thread = slot_of(id);
  return id != 0 && thread.id == id ? &thread : nullptr;
}

std::span<Thread> all_threads() { return g_threads; }

vuro_thread_t adopt_thread() {
  const port::StackBounds stack = port::stack_bounds();
  vuro_thread_attr_t attr;
  vuro_thread_attr_init(&attr, gettid() == getpid() ? "main" : "host");
  attr.detach_state = VURO_THREAD_DETACHED;
  attr.stack_address = reinterpret_cast<void*>(stack.low);
  attr.stack_size = stack.high - stack.low;

  Thread* thread = claim_thread(attr);
  if (thread == nullptr) {
    vuro_printf("vuro: too many threads\n");
    std::abort();
  }
  attach_thread(*thread);
  thread->phase = Thread::kRunning;
  return t_thread_id;
}

Thread& current_thread() { return slot_of(current_thread_id()); }

}  // namespace kandrel::host
