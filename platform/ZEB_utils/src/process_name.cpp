#include <kandrel/system.h>

#include <utility>

#include "platform/ZEB_utils/kernel_tools.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/std/strings.h"
#include "platform/zox_portal/driver_call.h"
#include "port/drivers/procinfo.h"

namespace kandrel {
namespace {

constinit LazyDevice procinfo(port::kProcinfoDevice);
constinit Mutex name_mutex;
constinit char* kept_name = nullptr;

// The driver's answer is of no consequence.
void send_kept_name() {
  procinfo.invoke(port::ProcinfoMethod::kSet, port::ProcinfoItem::kName, 0, kept_name, std_strlen(kept_name));
}

Status keep_and_send(const char* name) {
  REQUIRE(procinfo.open(), OBU_EDEVICE);
  const std::lock_guard guard(name_mutex);
  if (kept_name == nullptr) kept_name = static_cast<char*>(__wrap_calloc(1, port::kProcinfoNameSize));
  REQUIRE(kept_name != nullptr, OBU_ENOMEM);
  REQUIRE(std_strlcpy(kept_name, name, port::kProcinfoNameSize) != 0, OBU_EMALFORMED);
  send_kept_name();
  return OBU_SUCCESS;
}

Status zeb_uproc_init() {
  REQUIRE(pl_lib_init(_pl_u2g_client) == OBU_SUCCESS, OBU_ESTART);
  return OBU_SUCCESS;
}

void zeb_uproc_deinit() {
  procinfo.close();
  const std::lock_guard guard(name_mutex);
  __wrap_free(std::exchange(kept_name, nullptr));
}

}  // namespace

DEFINE_PLATFORM_LIB(zeb_uproc, zeb_uproc_init, zeb_uproc_deinit)

Status zeb_uproc_resend_name() {
  char name[port::kProcinfoNameSize] = "";
  if (const std::lock_guard guard(name_mutex); kept_name != nullptr) {
    std_strlcpy(name, kept_name, sizeof(name));
  }
  return name[0] != '\0' ? ZEB_set_process_name(name) : OBU_SUCCESS;
}

extern "C" int ZEB_set_process_name(const char* name) {
  REQUIRE(name != nullptr, OBU_ENULL);
  TRY(keep_and_send(name));
  TRACE_LOW("ZEB process name set to: %s nErr %d handle 0x%x", name, OBU_SUCCESS, procinfo.handle());
  return OBU_SUCCESS;
}

}  // namespace kandrel
