// Vuro signals: the waiter sleeps on the event bits themselves.
#include "host/vuro/word_wait.h"

namespace kandrel::host {

// Setters add bits to one shared word, and waiters sleep on it until a bit of their mask is up; a
// wait leaves the bits set until vuro_signal_clear.
VURO_API void vuro_signal_init(vuro_signal_t* signal) { signal->bits = 0; }
VURO_API void vuro_signal_destroy(vuro_signal_t* /*signal*/) {}
VURO_API uint32_t vuro_signal_get(const vuro_signal_t* signal) { return load_word(&signal->bits); }

VURO_API void vuro_signal_set(vuro_signal_t* signal, uint32_t mask) {
  const uint32_t before = atomic_word(signal->bits).fetch_or(mask);
  // With bit 0 already up, a mask of 3 wakes the waiters, but a mask of 1 brings nothing new.
  if ((before & mask) != mask) wake(&signal->bits);
}

VURO_API void vuro_signal_clear(vuro_signal_t* signal, uint32_t mask) { atomic_word(signal->bits) &= ~mask; }

VURO_API int vuro_signal_wait_timed(vuro_signal_t* signal, uint32_t mask, uint32_t* bits,
                                    uint64_t timeout_us) {
  Deadline deadline(timeout_us);
  for (;;) {
    // The sleep compares the whole word, so a change in other bits may only lead to another round.
    const uint32_t seen = load_word(&signal->bits);
    *bits = seen & mask;
    if (*bits != 0) return VURO_OK;
    if (!deadline.sleep_on(&signal->bits, seen)) return VURO_ETIMEDOUT;
  }
}

VURO_API uint32_t vuro_signal_wait(vuro_signal_t* signal, uint32_t mask) {
  uint32_t bits = 0;
  vuro_signal_wait_timed(signal, mask, &bits, VURO_FOREVER);
  return bits;
}

}  // namespace kandrel::host
