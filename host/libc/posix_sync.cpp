// The mutexes, conditions, semaphores and sleeps of the SDK's POSIX headers, on Vuro's. These names hide the
// host's and never reach them.
#include <kandrel/posix_types.h>
#include <vuro/vuro.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>

#include "host/libc/export_groups.h"

namespace kandrel::host {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// How the calls of <semaphore.h> and <time.h> report what those of <pthread.h> answer.
int through_errno(int error) {
  if (error == 0) return 0;
  errno = error;
  return -1;
}

bool is_valid(const timespec& time) { return time.tv_nsec >= 0 && nanoseconds(time.tv_nsec) < seconds(1); }

nanoseconds length_of(const timespec& time) { return seconds(time.tv_sec) + nanoseconds(time.tv_nsec); }

// Rounded up, so that no wait ends early.
uint64_t to_timeout(nanoseconds length) {
  return std::chrono::ceil<microseconds>(std::max(length, nanoseconds(0))).count();
}

// Empty for a malformed deadline.
std::optional<uint64_t> time_until(const timespec& deadline, int clock = CLOCK_REALTIME) {
  if (!is_valid(deadline)) return std::nullopt;
  timespec now{};
  clock_gettime(clock, &now);
  return to_timeout(length_of(deadline) - length_of(now));
}

// None of these records holds a resource.
int destroy(void*) { return 0; }

int pthread_mutexattr_init(kandrel_mutex_attr* attr) {
  *attr = {KANDREL_MUTEX_NORMAL};
  return 0;
}

int pthread_mutexattr_settype(kandrel_mutex_attr* attr, int type) {
  if (type < KANDREL_MUTEX_NORMAL || type > KANDREL_MUTEX_ERRORCHECK) return EINVAL;
  attr->type = type;
  return 0;
}

int pthread_mutexattr_gettype(const kandrel_mutex_attr* attr, int* type) {
  *type = attr->type;
  return 0;
}

int pthread_mutex_init(kandrel_mutex* mutex, const kandrel_mutex_attr* attr) {
  *mutex = {.type = attr != nullptr ? attr->type : KANDREL_MUTEX_NORMAL};
  return 0;
}

// Others read the owner without the lock, but only to compare it with themselves.
uint32_t owner_of(kandrel_mutex& mutex) {
  return std::atomic_ref(mutex.owner).load(std::memory_order_relaxed);
}

bool is_mine(kandrel_mutex& mutex) { return owner_of(mutex) == vuro_thread_get_id(); }

void set_owner(kandrel_mutex& mutex, vuro_thread_t owner, uint32_t depth) {
  std::atomic_ref(mutex.owner).store(owner, std::memory_order_relaxed);
  mutex.depth = depth;
}

int pthread_mutex_destroy(kandrel_mutex* mutex) { return owner_of(*mutex) != 0 ? EBUSY : 0; }

int lock_within(kandrel_mutex& mutex, uint64_t timeout_us) {
  if (mutex.type != KANDREL_MUTEX_NORMAL && is_mine(mutex)) {
    if (mutex.type == KANDREL_MUTEX_ERRORCHECK) return EDEADLK;
    // Wrapped round, the count would let the next unlock free a mutex that is still held.
    if (mutex.depth == UINT32_MAX) return EAGAIN;
    ++mutex.depth;
    return 0;
  }
  if (vuro_mutex_lock_timed(&mutex.lock, timeout_us) != VURO_OK) return ETIMEDOUT;
  set_owner(mutex, vuro_thread_get_id(), 1);
  return 0;
}

int pthread_mutex_lock(kandrel_mutex* mutex) { return lock_within(*mutex, VURO_FOREVER); }

int pthread_mutex_trylock(kandrel_mutex* mutex) {
  const int result = lock_within(*mutex, 0);
  return result == 0 || result == EAGAIN ? result : EBUSY;
}

int pthread_mutex_timedlock(kandrel_mutex* mutex, const timespec* deadline) {
  const auto timeout = time_until(*deadline);
  return timeout ? lock_within(*mutex, *timeout) : EINVAL;
}

int pthread_mutex_unlock(kandrel_mutex* mutex) {
  if (!is_mine(*mutex)) return EPERM;
  if (--mutex->depth != 0) return 0;
  set_owner(*mutex, 0, 0);
  vuro_mutex_unlock(&mutex->lock);
  return 0;
}

int pthread_condattr_init(kandrel_cond_attr* attr) {
  *attr = {CLOCK_REALTIME};
  return 0;
}

int pthread_condattr_setclock(kandrel_cond_attr* attr, int clock) {
  if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC) return EINVAL;
  attr->clock = clock;
  return 0;
}

int pthread_cond_init(kandrel_cond* cond, const kandrel_cond_attr* attr) {
  *cond = {.clock = attr != nullptr ? attr->clock : CLOCK_REALTIME};
  return 0;
}

int wait_within(kandrel_cond& cond, kandrel_mutex& mutex, uint64_t timeout_us) {
  if (!is_mine(mutex)) return EPERM;
  const uint32_t depth = mutex.depth;
  set_owner(mutex, 0, 0);
  const int result = vuro_cond_wait_timed(&cond.cond, &mutex.lock, timeout_us);
  set_owner(mutex, vuro_thread_get_id(), depth);
  return result == VURO_OK ? 0 : ETIMEDOUT;
}

int pthread_cond_wait(kandrel_cond* cond, kandrel_mutex* mutex) {
  return wait_within(*cond, *mutex, VURO_FOREVER);
}

int pthread_cond_timedwait(kandrel_cond* cond, kandrel_mutex* mutex, const timespec* deadline) {
  const auto timeout = time_until(*deadline, cond->clock);
  return timeout ? wait_within(*cond, *mutex, *timeout) : EINVAL;
}

int pthread_cond_signal(kandrel_cond* cond) {
  vuro_cond_signal(&cond->cond);
  return 0;
}

int pthread_cond_broadcast(kandrel_cond* cond) {
  vuro_cond_broadcast(&cond->cond);
  return 0;
}

int sem_init(vuro_sem_t* sem, int shared, unsigned count) {
  if (shared != 0) return through_errno(ENOSYS);
  if (count > VURO_SEM_MAX_COUNT) return through_errno(EINVAL);
  vuro_sem_init_count(sem, count);
  return 0;
}

int sem_post(vuro_sem_t* sem) { return through_errno(vuro_sem_add(sem, 1) == VURO_OK ? 0 : EOVERFLOW); }

int sem_trywait(vuro_sem_t* sem) {
  return through_errno(vuro_sem_down_timed(sem, 0) == VURO_OK ? 0 : EAGAIN);
}

int sem_timedwait(vuro_sem_t* sem, const timespec* deadline) {
  const auto timeout = time_until(*deadline);
  if (!timeout) return through_errno(EINVAL);
  return through_errno(vuro_sem_down_timed(sem, *timeout) == VURO_OK ? 0 : ETIMEDOUT);
}

int sem_getvalue(const vuro_sem_t* sem, int* count) {
  *count = vuro_sem_get_count(sem);
  return 0;
}

int nanosleep(const timespec* length, timespec*) {
  if (!is_valid(*length) || length->tv_sec < 0) return through_errno(EINVAL);
  return vuro_timer_sleep(to_timeout(length_of(*length)));
}

int usleep(unsigned length) { return vuro_timer_sleep(length); }

unsigned sleep(unsigned length) { return vuro_timer_sleep(to_timeout(seconds(length))); }

}  // namespace

std::span<const port::Export> posix_sync_exports() {
  static const port::Export rows[] = {
      EXPORT(pthread_mutexattr_init),
      EXPORT_AS("pthread_mutexattr_destroy", destroy),
      EXPORT(pthread_mutexattr_settype),
      EXPORT(pthread_mutexattr_gettype),
      EXPORT(pthread_mutex_init),
      EXPORT(pthread_mutex_destroy),
      EXPORT(pthread_mutex_lock),
      EXPORT(pthread_mutex_trylock),
      EXPORT(pthread_mutex_timedlock),
      EXPORT(pthread_mutex_unlock),

      EXPORT(pthread_condattr_init),
      EXPORT_AS("pthread_condattr_destroy", destroy),
      EXPORT(pthread_condattr_setclock),
      EXPORT(pthread_cond_init),
      EXPORT_AS("pthread_cond_destroy", destroy),
      EXPORT(pthread_cond_wait),
      EXPORT(pthread_cond_timedwait),
      EXPORT(pthread_cond_signal),
      EXPORT(pthread_cond_broadcast),

      EXPORT(sem_init),
      EXPORT_AS("sem_destroy", destroy),
      EXPORT(sem_post),
      EXPORT_AS("sem_wait", vuro_sem_down),
      EXPORT(sem_trywait),
      EXPORT(sem_timedwait),
      EXPORT(sem_getvalue),

      EXPORT(nanosleep),
      EXPORT(usleep),
      EXPORT(sleep),
  };
  return rows;
}

}  // namespace kandrel::host
