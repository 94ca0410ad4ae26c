// The Vuro condition variable: waiters sleep until its sequence number moves.
#include "host/vuro/word_wait.h"

namespace kandrel::host {

VURO_API void vuro_cond_init(vuro_cond_t* cond) { cond->sequence = 0; }
VURO_API void vuro_cond_destroy(vuro_cond_t* /*cond*/) {}

VURO_API int vuro_cond_wait_timed(vuro_cond_t* cond, vuro_mutex_t* mutex, uint64_t timeout_us) {
  const uint32_t sequence = load_word(&cond->sequence);
  vuro_mutex_unlock(mutex);
  const bool signalled = wait_while(&cond->sequence, sequence, timeout_us);
  vuro_mutex_lock(mutex);
  return signalled ? VURO_OK : VURO_ETIMEDOUT;
}

VURO_API void vuro_cond_wait(vuro_cond_t* cond, vuro_mutex_t* mutex) {
  vuro_cond_wait_timed(cond, mutex, VURO_FOREVER);
}

VURO_API void vuro_cond_signal(vuro_cond_t* cond) {
  ++atomic_word(cond->sequence);
  wake(&cond->sequence, 1);
}

VURO_API void vuro_cond_broadcast(vuro_cond_t* cond) {
  ++atomic_word(cond->sequence);
  wake(&cond->sequence);
}

}  // namespace kandrel::host
