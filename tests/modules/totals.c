/* The module "totals", whose method 2 adds up the u32 behind a handle, as docs/libraries.md shows. */
#include "total.inc"

SKEL_VERSION(totals_skel_handle_invoke);

int32_t totals_skel_handle_invoke(uint64_t handle, uint32_t sc, remote_arg* pra) {
  (void)handle;
  if (sc == REMOTE_SC_OPEN || sc == REMOTE_SC_CLOSE) return OBU_SUCCESS;
  return REMOTE_SC_METHOD(sc) == 2 ? total_method(sc, pra) : OBU_EREFUSED;
}
