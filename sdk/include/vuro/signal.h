// Vuro signals: a word of 32 event bits with one waiter. All-zero is a signal with no bit set.
// A bit stays set until somebody clears it; waiting does not.
#pragma once

#include <vuro/types.h>

typedef struct vuro_signal {
  uint32_t bits;
} vuro_signal_t;

VURO_API void vuro_signal_init(vuro_signal_t* signal);
VURO_API void vuro_signal_destroy(vuro_signal_t* signal);
VURO_API void vuro_signal_set(vuro_signal_t* signal, uint32_t mask);
VURO_API void vuro_signal_clear(vuro_signal_t* signal, uint32_t mask);
VURO_API uint32_t vuro_signal_get(const vuro_signal_t* signal);

// Waits until any bit of `mask` is set, and answers those of `mask` that are.
VURO_API uint32_t vuro_signal_wait(vuro_signal_t* signal, uint32_t mask);

// As vuro_signal_wait, with the bits in `*bits`. Answers VURO_OK, or VURO_ETIMEDOUT and no bits.
VURO_API int vuro_signal_wait_timed(vuro_signal_t* signal, uint32_t mask, uint32_t* bits,
                                    uint64_t timeout_us);
