/* The module "adding", whose method 2 adds two u32 through the application's module "adder". */
/* First, so that the example compiles from its own lines alone. */
#include "add_remotely.inc"

#include <kandrel/skeleton.h>

static int32_t add(uint32_t sc, remote_arg* pra) {
  uint32_t a, b, sum;
  const skel_param params[] = {SKEL_IN(a), SKEL_IN(b), SKEL_OUT(sum)};
  return SKEL_CALL(sc, pra, params, add_remotely(a, b, &sum));
}

SKEL_VERSION(adding_skel_handle_invoke);

int32_t adding_skel_handle_invoke(uint64_t handle, uint32_t sc, remote_arg* pra) {
  (void)handle;
  if (sc == REMOTE_SC_OPEN || sc == REMOTE_SC_CLOSE) return OBU_SUCCESS;
  return REMOTE_SC_METHOD(sc) == 2 ? add(sc, pra) : OBU_EREFUSED;
}
