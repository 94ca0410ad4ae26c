/* A module that says when any of its code runs, and that can load a copy of itself from a buffer. */

#include <kandrel/dlfcn.h>
#include <kandrel/log.h>
#include <kandrel/skeleton.h>

__attribute__((constructor)) static void announce(void) {
  ZEB_debug_v2(ZEB_LOG_HIGH, __FILE__, __LINE__, "the witness runs");
}

uint32_t witness_value(void) { return 0x11223344; }

/* Gives what the copy's witness_value answers, or 0 when it is refused. */
static int32_t load_copy(remote_buf image, remote_buf result) {
  uint32_t value = 0;
  void* copy = dlopenbuf("libcopy.so", image.pv, (int)image.len, RTLD_NOW);
  if (copy != NULL) {
    value = ((uint32_t(*)(void))dlsym(copy, "witness_value"))();
    dlclose(copy);
  }
  __builtin_memcpy(result.pv, &value, sizeof value);
  return OBU_SUCCESS;
}

SKEL_VERSION(witness_skel_invoke);

int32_t witness_skel_invoke(uint32_t sc, remote_arg* pra) {
  if (REMOTE_SC_INPUTS(sc) != 1 || REMOTE_SC_OUTPUTS(sc) != 1) return OBU_EBADARG;
  return load_copy(pra[0].buf, pra[1].buf);
}
