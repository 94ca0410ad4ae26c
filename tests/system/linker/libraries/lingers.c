/* Leaves destructors behind: one for the end of a thread, and one in process-local storage. */

#include <kandrel/pls.h>
#include <kandrel/runtime.h>
#include <vuro/console.h>

extern void* __dso_handle __attribute__((visibility("hidden")));

int value_of_B(void);

static _Thread_local int own = 5;

/* Binds its calls only now, after the library was closed. */
static void on_thread_exit(void* variable) {
  vuro_printf("<exit %d %d>", *(int*)variable + own, value_of_B());
}

int await_thread_exit(void) { return __cxa_thread_atexit(on_thread_exit, &own, &__dso_handle); }

/* The loader's lock is held while this runs. */
__attribute__((constructor)) static void construct(void) {
  __dl_cxa_refcount(&__dso_handle, 1);
  __dl_cxa_refcount(&__dso_handle, -1);
}

static void on_process_exit(void* data) { vuro_printf("<process exit %d>", *(int*)data); }

int await_process_exit(int key) {
  void* data;
  const int status = ZEB_pls_add(1, (uintptr_t)key, sizeof key, 0, 0, on_process_exit, &data);
  if (status == 0) *(int*)data = key;
  return status;
}
