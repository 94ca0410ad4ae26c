#include "platform/kandrel_dsp/startup.h"

#include <kandrel/process.h>

#include "platform/exports/export_table.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_process/process.h"
#include "platform/kandrel_process/reverse_call.h"
#include "platform/pls/pls.h"
#include "platform/rtld/debugger.h"
#include "port/entry.h"

namespace kandrel {
namespace {

Status kandrel_pyt_init() {
  Status status = pl_lib_init(_pl_gpls);
  if (status == OBU_SUCCESS) status = pl_lib_init(_pl_kandrel_uprocess);
  return LOG_IF_FAILED(status, "Error %x : PYT initialization failed\n");
}

void kandrel_pyt_deinit() {
  pl_lib_deinit(_pl_gpls);
  pl_lib_deinit(_pl_kandrel_uprocess);
}

void register_for_pd_dump() {
  const Status status = kandrel_set_rtld_debug_addr(&_rtld_debug);
  if (status == OBU_SUCCESS) return;
  vuro_printf("Error 0x%x: %s failed to set rtld debug address(0x%x) in pd dump", status, __func__,
              address_of(&_rtld_debug));
}

Status start_and_serve() {
  TRY(pl_init(pl_list));
  register_for_pd_dump();
  REQUIRE(!shell_exports().empty(), OBU_ENOSYMBOL);
  return kandrel_uprocess_dispatchu();
}

}  // namespace

constinit Mutex preload_libs_list_mut;

DEFINE_PLATFORM_LIB(kandrel_pyt, kandrel_pyt_init, kandrel_pyt_deinit)

int shell_main() {
  listener_mut.reset();
  preload_libs_list_mut.reset();
  LOG_IF_FAILED(start_and_serve(), "Error 0x%x: %s: User process exited with error\n", "main");
  kandrel_uprocess_end_reverse_calls();

  // Until the libraries have stopped, their threads may still take either mutex.
  pl_deinit(pl_list);
  vuro_mutex_destroy(listener_mut.native());
  vuro_mutex_destroy(preload_libs_list_mut.native());
  vuro_process_exit(0);
}

extern "C" int kandrel_migrate_cpz(int heap_id) {
  return LOG_IF_FAILED(OBU_EREFUSED, "Error 0x%x: %s: CPZ PD migration is not supported (heap id %d)\n",
                       __func__, heap_id);
}

}  // namespace kandrel
