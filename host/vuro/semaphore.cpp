// Vuro semaphores. The count and a flag for sleepers share one word, so that an add is finished with
// the semaphore by the time a waiter can take the count and free it.
#include "host/vuro/word_wait.h"

namespace kandrel::host {
namespace {

constexpr uint32_t kCountMask = VURO_SEM_MAX_COUNT;
constexpr uint32_t kSleepers = ~kCountMask;  // only ever up while the count is 0

}  // namespace

VURO_API void vuro_sem_init(vuro_sem_t* sem) { vuro_sem_init_count(sem, 1); }
VURO_API void vuro_sem_init_count(vuro_sem_t* sem, uint32_t count) { sem->word = count & kCountMask; }
VURO_API void vuro_sem_destroy(vuro_sem_t* /*sem*/) {}

VURO_API uint32_t vuro_sem_get_count(const vuro_sem_t* sem) { return load_word(&sem->word) & kCountMask; }

VURO_API int vuro_sem_add(vuro_sem_t* sem, uint32_t amount) {
  uint32_t seen = load_word(&sem->word);
  do {
    if (amount > kCountMask - (seen & kCountMask)) return VURO_EINVALID;
  } while (!atomic_word(sem->word).compare_exchange_weak(seen, (seen & kCountMask) + amount));
  // All of them, since the flag is down now: those that get nothing raise it again.
  if ((seen & kSleepers) != 0) wake(&sem->word);
  return VURO_OK;
}

VURO_API int vuro_sem_down_timed(vuro_sem_t* sem, uint64_t timeout_us) {
  Deadline deadline(timeout_us);
  for (;;) {
    uint32_t seen = load_word(&sem->word);
    const bool available = (seen & kCountMask) != 0;
    const uint32_t wanted = available ? seen - 1 : kSleepers;
    if (!atomic_word(sem->word).compare_exchange_weak(seen, wanted)) continue;
    if (available) return VURO_OK;
    if (!deadline.sleep_on(&sem->word, kSleepers)) return VURO_ETIMEDOUT;
  }
}

VURO_API int vuro_sem_down(vuro_sem_t* sem) { return vuro_sem_down_timed(sem, VURO_FOREVER); }

}  // namespace kandrel::host
