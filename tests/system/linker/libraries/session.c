/* A handle-style module that prints every call. Method 2 waits until method 3 has been called. */

#include <kandrel/log.h>
#include <kandrel/remote.h>
#include <semaphore.h>
#include <vuro/console.h>

#ifdef VERSION
const uint32_t session_skel_handle_invoke_truv_version = VERSION;
#endif

static sem_t released;

__attribute__((constructor)) static void construct(void) { sem_init(&released, 0, 0); }
__attribute__((destructor)) static void destruct(void) { vuro_printf("<finalised>"); }

int32_t session_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  if (sc == REMOTE_SC_OPEN) {
    vuro_printf("<%08x %s>", sc, (const char*)pra[1].buf.pv);
    pra[2].h64 = 0x1122334455667788;
    return 0;
  }
  vuro_printf("<%08x %llx>", sc, sc == REMOTE_SC_CLOSE ? pra[0].h64 : h);
  if (REMOTE_SC_METHOD(sc) == 2) {
    ZEB_debug("session waits", ZEB_LOG_HIGH, __FILE__, __LINE__);
    sem_wait(&released);
  }
  if (REMOTE_SC_METHOD(sc) == 3) sem_post(&released);
  return 0;
}
