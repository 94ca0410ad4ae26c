// The TEQ lock. The host has no TEQ, so it is never to be had.
#include "port/vuro.h"

VURO_API int vuro_teq_try_lock(uint64_t /*timeout_us*/) { return VURO_EUNSUPPORTED; }
