// Vuro threads on detached host threads. Priorities and groups are stored, not scheduled by.
#include <pthread.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "host/vuro/thread_control.h"
#include "host/vuro/thread_table.h"
#include "host/vuro/word_wait.h"

namespace kandrel::host {
namespace {

// Added to the size that the creator asks for, which is meant for the DSP's much smaller frames.
constexpr size_t kStackAllowance = 256 << 10;
constexpr size_t kGuardSize = 64 << 10;
// The most that one thread's stack may take of the 32-bit address space, which the heaps and the libraries
// share. A larger request is refused here: whether the host would reserve it depends on how it overcommits,
// and a thread that got it would leave the rest of the process without room.
constexpr size_t kLargestStack = 256 << 20;

constinit std::atomic<int> g_creations_until_refusal{0};  // 0: none is planned

// Where vuro_thread_exit continues; null on an adopted thread.
constinit thread_local std::jmp_buf* t_exit_point = nullptr;

bool refusal_is_due() {
  int left = g_creations_until_refusal;
  while (left > 0 && !g_creations_until_refusal.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

bool is_valid(const vuro_thread_attr_t& attr) {
  return attr.priority <= VURO_PRIORITY_LEAST_URGENT && attr.group < VURO_THREAD_GROUP_COUNT &&
         attr.detach_state <= VURO_THREAD_DETACHED;
}

void copy_name(char* to, size_t size, const char* name) {
  const size_t length = strnlen(name, size - 1);
  std::memcpy(to, name, length);
  to[length] = '\0';
}

void* run_thread(void* record) {
  Thread& thread = *static_cast<Thread*>(record);
  wait_while(&thread.phase, Thread::kPreparing);
  attach_thread(thread);
  pthread_setname_np(pthread_self(), thread.attr.name);

  // Not pthread_exit, which would unwind through hosted libraries that the host has never heard of.
  std::jmp_buf exit_point;
  t_exit_point = &exit_point;
  if (setjmp(exit_point) == 0) thread.entry(thread.argument);
  t_exit_point = nullptr;
  return nullptr;
}

bool start_host_thread(Thread& thread) {
  if (thread.attr.stack_size > kLargestStack) return false;
  const size_t stack_size = thread.attr.stack_size + kStackAllowance;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setguardsize(&attr, kGuardSize);
  pthread_t handle{};
  const bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                       pthread_create(&handle, &attr, run_thread, &thread) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

// Null when the thread is unknown, or somebody else has joined or detached it.
Thread* take_right_to_join(vuro_thread_t id) {
  Thread* record = thread_by_id(id);
  return record != nullptr && record->joinable_id.compare_exchange_strong(id, 0) ? record : nullptr;
}

}  // namespace

void refuse_next_thread(int skip) {
  g_creations_until_refusal = std::clamp(skip, 0, kMostThreadsSkipped) + 1;
}

std::optional<vuro_thread_t> find_thread(std::string_view name) {
  for (const Thread& thread : all_threads()) {
    if (thread.phase == Thread::kRunning && name == thread.attr.name) return thread.id.load();
  }
  return std::nullopt;
}

VURO_API void vuro_thread_attr_init(vuro_thread_attr_t* attr, const char* name) {
  *attr = {};
  if (name != nullptr) copy_name(attr->name, sizeof attr->name, name);
  attr->priority = VURO_PRIORITY_DEFAULT;
  attr->bus_priority = VURO_BUS_PRIORITY_DEFAULT;
  attr->timetest_id = VURO_TIMETEST_ID_DEFAULT;
}

VURO_API int vuro_thread_create(vuro_thread_t* thread, const vuro_thread_attr_t* attr, void (*entry)(void*),
                                void* argument) {
  if (thread == nullptr || attr == nullptr || entry == nullptr || !is_valid(*attr)) {
    return VURO_EINVALID;
  }
  Thread* record = refusal_is_due() ? nullptr : claim_thread(*attr, true);
  if (record == nullptr) return VURO_ENOMEM;
  record->entry = entry;
  record->argument = argument;
  if (!start_host_thread(*record)) {
    release_thread(*record);
    return VURO_ENOMEM;
  }
  *thread = record->id;
  record->phase = Thread::kRunning;
  wake(&record->phase);
  return VURO_OK;
}

VURO_API int vuro_thread_join(vuro_thread_t thread, int* status) {
  if (thread == current_thread_id()) return VURO_EINVALID;
  Thread* record = take_right_to_join(thread);
  if (record == nullptr) return VURO_ENOTHREAD;
  wait_while(&record->phase, Thread::kPreparing);
  wait_while(&record->phase, Thread::kRunning);
  if (status != nullptr) *status = record->exit_status;
  release_thread(*record);
  return VURO_OK;
}

VURO_API int vuro_thread_detach(vuro_thread_t thread) {
  Thread* record = take_right_to_join(thread);
  if (record == nullptr) return VURO_ENOTHREAD;
  if (record->half_released.exchange(true)) {
    wait_while(&record->phase, Thread::kRunning);
    release_thread(*record);
  }
  return VURO_OK;
}

VURO_API void vuro_thread_exit(int status) {
  current_thread().exit_status = status;
  if (t_exit_point != nullptr) std::longjmp(*t_exit_point, 1);
  pthread_exit(nullptr);
}

VURO_API void vuro_thread_stop() { vuro_thread_exit(0); }

VURO_API vuro_thread_t vuro_thread_get_id() { return current_thread_id(); }

VURO_API void vuro_thread_get_name(char* name, size_t size) {
  if (size != 0) copy_name(name, size, current_thread().attr.name);
}

VURO_API int vuro_thread_attr_get(vuro_thread_t thread, vuro_thread_attr_t* attr) {
  const Thread* record = thread_by_id(thread);
  if (record == nullptr) return VURO_ENOTHREAD;
  *attr = record->attr;
  attr->priority = static_cast<uint16_t>(record->priority);
  return VURO_OK;
}

VURO_API int vuro_thread_get_priority(vuro_thread_t thread) {
  const Thread* record = thread_by_id(thread);
  return record != nullptr ? static_cast<int>(record->priority) : -VURO_ENOTHREAD;
}

VURO_API int vuro_thread_set_priority(vuro_thread_t thread, uint32_t priority) {
  if (priority > VURO_PRIORITY_LEAST_URGENT) return VURO_EINVALID;
  Thread* record = thread_by_id(thread);
  if (record == nullptr) return VURO_ENOTHREAD;
  record->priority = priority;
  return VURO_OK;
}

VURO_API int vuro_thread_get_group_id(vuro_thread_t thread, uint32_t* group) {
  const Thread* record = thread_by_id(thread);
  if (record == nullptr) return VURO_ENOTHREAD;
  *group = record->attr.group;
  return VURO_OK;
}

}  // namespace kandrel::host
