/* A module of 8 MB that does nothing. */

#include <kandrel/skeleton.h>

const char large_ballast[8 << 20] = {1};

SKEL_VERSION(large_skel_invoke);

int32_t large_skel_invoke(uint32_t sc, remote_arg* pra) {
  (void)sc, (void)pra;
  return OBU_EREFUSED;
}
