#include "buffers.h"

#include <kandrel/log.h>
#include <kandrel/skeleton.h>
#include <vuro/vuro.h>

static uint32_t inversions;
static bool crash_at_unload;

static int32_t invert(uint32_t sc, const remote_arg* pra) {
  __atomic_add_fetch(&inversions, 1, __ATOMIC_RELAXED);
  const uint32_t count = REMOTE_SC_INPUTS(sc);
  if (REMOTE_SC_OUTPUTS(sc) != count) return OBU_EBADARG;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* input = pra[i].buf.pv;
    uint8_t* output = pra[count + i].buf.pv;
    const uint32_t length = pra[i].buf.len;
    if (pra[count + i].buf.len != length) return OBU_EBADARG;
    uint32_t done = 0;
    for (uint32_t word = 0; length - done >= sizeof word; done += sizeof word) {
      __builtin_memcpy(&word, input + done, sizeof word);
      word = ~word;
      __builtin_memcpy(output + done, &word, sizeof word);
    }
    for (; done < length; ++done) output[done] = (uint8_t)~input[done];
  }
  return OBU_SUCCESS;
}

static int32_t describe(uint32_t sc, const remote_arg* pra) {
  if (REMOTE_SC_OUTPUTS(sc) == 0) return OBU_EBADARG;
  const uint32_t last = REMOTE_SC_INPUTS(sc) + REMOTE_SC_OUTPUTS(sc) - 1;
  const uint32_t others = last + REMOTE_SC_INPUT_HANDLES(sc) + REMOTE_SC_OUTPUT_HANDLES(sc);
  if (pra[last].buf.len < others * sizeof *pra) return OBU_EBADARG;
  for (uint32_t i = 0; i < others; ++i) {
    __builtin_memcpy((char*)pra[last].buf.pv + i * sizeof *pra, &pra[i < last ? i : i + 1], sizeof *pra);
  }
  return OBU_SUCCESS;
}

static int32_t count_inversions(uint32_t sc, remote_arg* pra) {
  uint32_t count;
  const skel_param params[] = {SKEL_OUT(count)};
  return SKEL_CALL(sc, pra, params, (count = inversions, OBU_SUCCESS));
}

static int32_t write_letters(uint32_t sc, const remote_arg* pra) {
  if (REMOTE_SC_OUTPUTS(sc) != 1) return OBU_EBADARG;
  const remote_buf output = pra[REMOTE_SC_INPUTS(sc)].buf;
  for (uint32_t i = 0; i < output.len; ++i) ((char*)output.pv)[i] = (char)('a' + i % 26);
  return OBU_SUCCESS;
}

static int32_t hang(void) {
  static vuro_sem_t never;
  ZEB_debug_v2(ZEB_LOG_HIGH, __FILE__, __LINE__, "buffers: stuck");
  vuro_sem_down(&never);
  return OBU_SUCCESS;
}

__attribute__((noinline)) int32_t buffers_write_null(void) {
  volatile int32_t* volatile nowhere = 0;
  *nowhere = 1;
  return OBU_SUCCESS;
}

__attribute__((destructor)) static void unload(void) {
  if (crash_at_unload) buffers_write_null();
}

SKEL_VERSION(buffers_skel_handle_invoke);

int32_t buffers_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  (void)h;
  if (sc == REMOTE_SC_OPEN || sc == REMOTE_SC_CLOSE) return OBU_SUCCESS;
  switch (REMOTE_SC_METHOD(sc)) {
    case kBuffersIgnore:
      return OBU_SUCCESS;
    case kBuffersInvert:
      return invert(sc, pra);
    case kBuffersDescribe:
      return describe(sc, pra);
    case kBuffersHang:
      return hang();
    case kBuffersWriteNull:
      return buffers_write_null();
    case kBuffersCount:
      return count_inversions(sc, pra);
    case kBuffersWriteLetters:
      return write_letters(sc, pra);
    case kBuffersCrashAtUnload:
      crash_at_unload = true;
      return OBU_SUCCESS;
    default:
      return OBU_EREFUSED;
  }
}
