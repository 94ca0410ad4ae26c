// The Vuro mutexes. The word holds the owner's thread id, and a flag while somebody may be waiting.
// The host does not schedule by Vuro priorities, so there is nothing for a holder to inherit.
#include "host/vuro/thread_table.h"
#include "host/vuro/word_wait.h"

namespace kandrel::host {
namespace {

constexpr uint32_t kContended = 1U << 31;

bool try_lock(vuro_mutex_t& mutex) {
  uint32_t unlocked = 0;
  return atomic_word(mutex.word).compare_exchange_strong(unlocked, current_thread_id());
}

// A waiter takes the mutex with the flag up, and gives up only after raising it, because the wake-up
// that it used may have been the last one for the other waiters too.
[[gnu::noinline]] int wait_for_lock(vuro_mutex_t& mutex, uint64_t timeout_us) {
  if (timeout_us == 0) return VURO_ETIMEDOUT;
  Deadline deadline(timeout_us);
  for (;;) {
    uint32_t seen = load_word(&mutex.word);
    const uint32_t wanted = (seen == 0 ? current_thread_id() : seen) | kContended;
    if (!atomic_word(mutex.word).compare_exchange_strong(seen, wanted)) continue;
    if (seen == 0) return VURO_OK;
    if (!deadline.sleep_on(&mutex.word, wanted)) return VURO_ETIMEDOUT;
  }
}

inline int lock(vuro_mutex_t& mutex, uint64_t timeout_us) {
  return try_lock(mutex) ? VURO_OK : wait_for_lock(mutex, timeout_us);
}

// Checks the owner and releases in one step, so that it cannot undo a lock taken after a reset.
inline int unlock(vuro_mutex_t& mutex, vuro_thread_t self = current_thread_id()) {
  uint32_t seen = self;
  while (!atomic_word(mutex.word).compare_exchange_strong(seen, 0)) {
    if ((seen & ~kContended) != self) return VURO_ENOTOWNER;
  }
  if ((seen & kContended) != 0) wake(&mutex.word, 1);
  return VURO_OK;
}

void reset(vuro_mutex_t& mutex) {
  if ((atomic_word(mutex.word).exchange(0) & kContended) != 0) wake(&mutex.word, 1);
}

// `depth` counts the locks beyond the first. A free mutex is the common case, so it is tried first: the
// failed exchange tells whether the caller holds it already.
inline int lock(vuro_rmutex_t& mutex, uint64_t timeout_us) {
  const vuro_thread_t self = current_thread_id();
  uint32_t seen = 0;
  if (atomic_word(mutex.base.word).compare_exchange_strong(seen, self)) {
    mutex.depth = 0;
    return VURO_OK;
  }
  if ((seen & ~kContended) == self) {
    ++mutex.depth;
    return VURO_OK;
  }
  const int result = wait_for_lock(mutex.base, timeout_us);
  if (result == VURO_OK) mutex.depth = 0;
  return result;
}

int busy_unless_ok(int result) { return result == VURO_OK ? VURO_OK : VURO_EBUSY; }

}  // namespace

VURO_API void vuro_mutex_init(vuro_mutex_t* mutex) { reset(*mutex); }
VURO_API void vuro_mutex_destroy(vuro_mutex_t* /*mutex*/) {}
VURO_API void vuro_mutex_lock(vuro_mutex_t* mutex) { lock(*mutex, VURO_FOREVER); }
VURO_API int vuro_mutex_try_lock(vuro_mutex_t* mutex) { return busy_unless_ok(lock(*mutex, 0)); }
VURO_API int vuro_mutex_unlock(vuro_mutex_t* mutex) { return unlock(*mutex); }

VURO_API int vuro_mutex_lock_timed(vuro_mutex_t* mutex, uint64_t timeout_us) {
  return lock(*mutex, timeout_us);
}

VURO_API void vuro_pimutex_init(vuro_pimutex_t* mutex) { reset(mutex->base); }
VURO_API void vuro_pimutex_destroy(vuro_pimutex_t* /*mutex*/) {}
VURO_API void vuro_pimutex_lock(vuro_pimutex_t* mutex) { lock(mutex->base, VURO_FOREVER); }
VURO_API int vuro_pimutex_try_lock(vuro_pimutex_t* mutex) { return vuro_mutex_try_lock(&mutex->base); }
VURO_API int vuro_pimutex_unlock(vuro_pimutex_t* mutex) { return unlock(mutex->base); }

VURO_API int vuro_pimutex_lock_timed(vuro_pimutex_t* mutex, uint64_t timeout_us) {
  return lock(mutex->base, timeout_us);
}

VURO_API void vuro_rmutex_init(vuro_rmutex_t* mutex) { reset(mutex->base); }
VURO_API void vuro_rmutex_destroy(vuro_rmutex_t* /*mutex*/) {}
VURO_API void vuro_rmutex_lock(vuro_rmutex_t* mutex) { lock(*mutex, VURO_FOREVER); }
VURO_API int vuro_rmutex_try_lock(vuro_rmutex_t* mutex) { return busy_unless_ok(lock(*mutex, 0)); }

VURO_API int vuro_rmutex_lock_timed(vuro_rmutex_t* mutex, uint64_t timeout_us) {
  return lock(*mutex, timeout_us);
}

VURO_API int vuro_rmutex_unlock(vuro_rmutex_t* mutex) {
  const vuro_thread_t self = current_thread_id();
  if ((load_word(&mutex->base.word) & ~kContended) != self) return VURO_ENOTOWNER;
  if (mutex->depth == 0) return unlock(mutex->base, self);
  --mutex->depth;
  return VURO_OK;
}

}  // namespace kandrel::host
