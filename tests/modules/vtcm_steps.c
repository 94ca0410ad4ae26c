/* The module "vtcm_steps", whose method 2 runs three steps on VTCM as docs/resources.md shows, and answers
 * how many ran. */
#include "run_on_vtcm.inc"

#include <kandrel/skeleton.h>

static _Alignas(CRM_BACKUP_ALIGNMENT) uint8_t backup[0x10000];
static uint32_t steps;

/* Each step finds the mark of the one before, and leaves its own. */
static int step(void* vtcm) {
  volatile uint32_t* mark = vtcm;
  if (steps != 0 && *mark != steps) return 0;
  *mark = ++steps;
  return steps < 3;
}

static int32_t run(uint32_t* count) {
  steps = 0;
  if (run_on_vtcm(sizeof backup, backup, step, 1000000) != 0) return OBU_EREFUSED;
  *count = steps;
  return OBU_SUCCESS;
}

static int32_t run_method(uint32_t sc, remote_arg* pra) {
  uint32_t count = 0;
  const skel_param params[] = {SKEL_OUT(count)};
  return SKEL_CALL(sc, pra, params, run(&count));
}

SKEL_VERSION(vtcm_steps_skel_handle_invoke);

int32_t vtcm_steps_skel_handle_invoke(uint64_t handle, uint32_t sc, remote_arg* pra) {
  (void)handle;
  if (sc == REMOTE_SC_OPEN || sc == REMOTE_SC_CLOSE) return OBU_SUCCESS;
  return REMOTE_SC_METHOD(sc) == 2 ? run_method(sc, pra) : OBU_EREFUSED;
}
