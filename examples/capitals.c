/* A hosted library that answers each packet of a queue with the same text in capitals. */
#include "capitals.h"

#include <kandrel/dspqueue.h>
#include <kandrel/skeleton.h>

static dspqueue_t imported;

/* One call may stand for many packets. */
static void on_packets(dspqueue_t queue, int error, void* context) {
  (void)error;
  (void)context;
  uint8_t text[256];
  uint32_t length;
  while (dspqueue_read_noblock(queue, NULL, 0, NULL, NULL, sizeof text, &length, text) == OBU_SUCCESS) {
    for (uint32_t i = 0; i < length; ++i) {
      if (text[i] >= 'a' && text[i] <= 'z') text[i] -= 'a' - 'A';
    }
    if (dspqueue_write(queue, 0, 0, NULL, length, text, DSPQUEUE_TIMEOUT_NONE) != OBU_SUCCESS) return;
  }
}

static int32_t start(uint32_t sc, remote_arg* pra) {
  uint64_t id;
  const skel_param params[] = {SKEL_IN(id)};
  if (imported != NULL) return OBU_EIDINUSE;
  return SKEL_CALL(sc, pra, params, dspqueue_import(id, on_packets, NULL, NULL, &imported));
}

static int32_t stop(void) {
  const int32_t result = imported != NULL ? dspqueue_close(imported) : OBU_SUCCESS;
  imported = NULL;
  return result;
}

SKEL_VERSION(capitals_skel_handle_invoke);

int32_t capitals_skel_handle_invoke(uint64_t handle, uint32_t sc, remote_arg* pra) {
  (void)handle;
  if (sc == REMOTE_SC_OPEN) return OBU_SUCCESS;
  /* The callback must not outlive this library's code. */
  if (sc == REMOTE_SC_CLOSE || REMOTE_SC_METHOD(sc) == kCapitalsStop) return stop();
  return REMOTE_SC_METHOD(sc) == kCapitalsStart ? start(sc, pra) : OBU_EREFUSED;
}
