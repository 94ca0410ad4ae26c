/* A hosted library: a moving average. */
#include "filter.h"

#include <inttypes.h>
#include <kandrel/log.h>
#include <kandrel/mmap.h>
#include <kandrel/skeleton.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static int32_t smooth(uint32_t window, const int16_t* samples, uint32_t count, int16_t* result, uint32_t room,
                      uint32_t* peak) {
  if (window == 0 || room < count) return OBU_EBADARG;
  ZEB_debug_v2(ZEB_LOG_HIGH, __FILE_NAME__, __LINE__, "filter: %" PRIu32 " samples, window %" PRIu32, count,
               window);

  int64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    sum += samples[i] - (i >= window ? samples[i - window] : 0);
    result[i] = (int16_t)(sum / window);
    const uint32_t level = abs(result[i]);
    if (level > *peak) *peak = level;
  }
  printf("filter: the peak is %" PRIu32 "\n", *peak);
  return OBU_SUCCESS;
}

static int32_t smooth_method(uint32_t sc, remote_arg* pra) {
  uint32_t window, count, room, peak;
  const int16_t* samples;
  int16_t* result;
  const skel_param params[] = {SKEL_IN(window), SKEL_IN_SEQUENCE(samples, count),
                               SKEL_OUT_SEQUENCE(result, room), SKEL_OUT(peak)};
  return SKEL_CALL(sc, pra, params, smooth(window, samples, count, result, room, &peak));
}

static int32_t peak_of(remote_dma_handle shared, uint32_t count, uint32_t* peak) {
  if (count > SIZE_MAX / sizeof(int16_t)) return OBU_EBADARG;
  const size_t size = count * sizeof(int16_t);
  /* The shell counts from the handle's offset. */
  const int16_t* samples = ZEB_mmap(NULL, size, ZEB_PROT_READ, 0, shared.fd, 0);
  if (samples == ZEB_MAP_FAILED) return OBU_EBADARG;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t level = abs(samples[i]);
    if (level > *peak) *peak = level;
  }
  return ZEB_munmap((void*)samples, size);
}

static int32_t peak_method(uint32_t sc, remote_arg* pra) {
  remote_dma_handle shared;
  uint32_t count, peak;
  const skel_param params[] = {SKEL_IN_HANDLE(shared), SKEL_IN(count), SKEL_OUT(peak)};
  return SKEL_CALL(sc, pra, params, peak_of(shared, count, &peak));
}

__attribute__((noinline)) static int32_t write_nowhere(void) {
  volatile int32_t* volatile nowhere = NULL;
  return *nowhere = 1;
}

SKEL_VERSION(filter_skel_handle_invoke);

int32_t filter_skel_handle_invoke(uint64_t handle, uint32_t sc, remote_arg* pra) {
  (void)handle; /* what the open has answered; this library keeps no state */
  if (sc == REMOTE_SC_OPEN || sc == REMOTE_SC_CLOSE) return OBU_SUCCESS;
  switch (REMOTE_SC_METHOD(sc)) {
    case kFilterSmooth:
      return smooth_method(sc, pra);
    case kFilterFault:
      return write_nowhere();
    case kFilterPeak:
      return peak_method(sc, pra);
    default:
      return OBU_EREFUSED;
  }
}
