// The threads and keys of the SDK's <pthread.h>, on Vuro's. These names hide the host's and never reach them.
#include <kandrel/posix_types.h>
#include <sched.h>
#include <vuro/vuro.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "host/libc/export_groups.h"

namespace kandrel::host {
namespace {

constexpr size_t kSmallestStack = 4 << 10;
constexpr kandrel_thread_attr kDefaultAttributes = {.stack_size = 16 << 10,
                                                    .detach_state = KANDREL_THREAD_JOINABLE};

int pthread_attr_init(kandrel_thread_attr* attr) {
  *attr = kDefaultAttributes;
  return 0;
}

int pthread_attr_destroy(kandrel_thread_attr*) { return 0; }

int pthread_attr_setstacksize(kandrel_thread_attr* attr, size_t size) {
  if (size < kSmallestStack) return EINVAL;
  attr->stack_size = size;
  return 0;
}

int pthread_attr_getstacksize(const kandrel_thread_attr* attr, size_t* size) {
  *size = attr->stack_size;
  return 0;
}

int pthread_attr_setdetachstate(kandrel_thread_attr* attr, int state) {
  if (state != KANDREL_THREAD_JOINABLE && state != KANDREL_THREAD_DETACHED) return EINVAL;
  attr->detach_state = state;
  return 0;
}

int pthread_attr_getdetachstate(const kandrel_thread_attr* attr, int* state) {
  *state = attr->detach_state;
  return 0;
}

// A thread's result travels as its Vuro status.
[[noreturn]] void pthread_exit(void* result) { vuro_thread_exit(reinterpret_cast<intptr_t>(result)); }

struct Start {
  void* (*entry)(void*);
  void* argument;
};

void run_thread(void* record) {
  // Freed first: the thread may end without coming back.
  const Start start = *std::unique_ptr<Start>(static_cast<Start*>(record));
  pthread_exit(start.entry(start.argument));
}

int pthread_create(vuro_thread_t* thread, const kandrel_thread_attr* attr, void* (*entry)(void*),
                   void* argument) {
  const kandrel_thread_attr& wanted = attr != nullptr ? *attr : kDefaultAttributes;
  vuro_thread_attr_t native;
  vuro_thread_attr_init(&native, "pthread");
  native.priority = vuro_thread_get_priority(vuro_thread_get_id());
  native.stack_size = wanted.stack_size;
  if (wanted.detach_state == KANDREL_THREAD_DETACHED) native.detach_state = VURO_THREAD_DETACHED;

  auto* start = new Start{entry, argument};
  const int result = vuro_thread_create(thread, &native, run_thread, start);
  if (result == VURO_OK) return 0;
  delete start;
  return result == VURO_EINVALID ? EINVAL : EAGAIN;
}

int pthread_join(vuro_thread_t thread, void** result) {
  int status = 0;
  if (const int joined = vuro_thread_join(thread, &status); joined != VURO_OK) {
    return joined == VURO_EINVALID ? EDEADLK : ESRCH;
  }
  if (result != nullptr) *result = reinterpret_cast<void*>(status);
  return 0;
}

int pthread_detach(vuro_thread_t thread) { return vuro_thread_detach(thread) == VURO_OK ? 0 : ESRCH; }

int pthread_equal(vuro_thread_t one, vuro_thread_t other) { return one == other; }

int pthread_once(kandrel_once* once, void (*routine)()) {
  const std::atomic_ref done(once->done);
  if (done != 0) return 0;
  vuro_mutex_lock(&once->lock);
  if (done == 0) routine();
  done = 1;
  vuro_mutex_unlock(&once->lock);
  return 0;
}

int pthread_key_create(vuro_tls_key_t* key, void (*destructor)(void*)) {
  return vuro_tls_create_key(key, destructor) == VURO_OK ? 0 : EAGAIN;
}

int pthread_key_delete(vuro_tls_key_t key) { return vuro_tls_delete_key(key) == VURO_OK ? 0 : EINVAL; }

int pthread_setspecific(vuro_tls_key_t key, const void* value) {
  return vuro_tls_set_specific(key, value) == VURO_OK ? 0 : EINVAL;
}

}  // namespace

std::span<const port::Export> posix_thread_exports() {
  static const port::Export rows[] = {
      EXPORT(pthread_attr_init),
      EXPORT(pthread_attr_destroy),
      EXPORT(pthread_attr_setstacksize),
      EXPORT(pthread_attr_getstacksize),
      EXPORT(pthread_attr_setdetachstate),
      EXPORT(pthread_attr_getdetachstate),
      EXPORT(pthread_create),
      EXPORT(pthread_join),
      EXPORT(pthread_detach),
      EXPORT(pthread_exit),
      EXPORT_AS("pthread_self", vuro_thread_get_id),
      EXPORT(pthread_equal),
      EXPORT(pthread_once),
      EXPORT(pthread_key_create),
      EXPORT(pthread_key_delete),
      EXPORT(pthread_setspecific),
      EXPORT_AS("pthread_getspecific", vuro_tls_get_specific),
      EXPORT(sched_yield),
  };
  return rows;
}

}  // namespace kandrel::host
