#include "platform/zox_portal/portal.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/std/strings.h"
#include "platform/zox_portal/driver_call.h"
#include "platform/zox_portal/src/portal_log.h"
#include "platform/zox_portal/src/route.h"

namespace kandrel {
namespace {

constexpr int32_t kNoHandle = -1;
constexpr size_t kMaxHandles = 128;
constexpr size_t kDeviceNameSize = 128;

struct Portal {
  Mutex lock;
  std::array<int32_t, kMaxHandles> handles{};  // kNoHandle marks a free slot
  void (*exit_hook)(void*) = nullptr;
  void* exit_context = nullptr;
};

constinit Portal gchan;

// Puts `replacement` into the lowest slot that holds `sought`.
bool replace_handle(int32_t sought, int32_t replacement) {
  const std::lock_guard guard(gchan.lock);
  const auto slot = std::find(gchan.handles.begin(), gchan.handles.end(), sought);
  if (slot == gchan.handles.end()) return false;
  *slot = replacement;
  return true;
}

Status open_and_record(const char* name, int32_t& handle) {
  handle = zox_open_unrecorded(name);
  REQUIRE(handle >= 0, OBU_ENOTOPEN);
  if (replace_handle(kNoHandle, handle)) return OBU_SUCCESS;
  crash_on_err_code(OBU_ENOSLOT);
  __wrap_vuro_zox_close(handle);
  return OBU_ENOSLOT;
}

int32_t u2g_client_open_ex(const char* name) {
  char bounded_name[kDeviceNameSize];
  std_strlcpy(bounded_name, name, sizeof(bounded_name));
  int32_t handle = kNoHandle;
  const Status status = open_and_record(bounded_name, handle);
  if (status == OBU_SUCCESS) return handle;
  LOG_PORTAL_FAILURE("Error 0x%x: %s failed for %s\n", status, __func__, bounded_name);
  return kNoHandle;
}

Status u2g_init() {
  gchan.handles.fill(kNoHandle);
  gchan.exit_hook = nullptr;
  return OBU_SUCCESS;
}

}  // namespace

// TODO: mbclient_destroy, in a u2g_deinit.
DEFINE_PLATFORM_LIB(u2g_client, u2g_init, nullptr)

int32_t route_driver_call(int32_t handle, uint32_t method, std::span<const uint32_t> arguments) {
  // TODO: u2g_client_handle_invoke for a recorded handle, once u2g_client_migrate has started forwarding.
  return vuro_zox_invoke(handle, method, arguments.data(), arguments.size());
}

int32_t zox_open_unrecorded(const char* name) { return zox_invoke(ZOX_GENERIC_HANDLE, ZOX_OPEN, name); }

void u2g_reset_client_handle_locked(int32_t handle) { replace_handle(handle, kNoHandle); }

Status u2g_client_atexit(void (*hook)(void*), void* context) {
  REQUIRE(gchan.exit_hook == nullptr, OBU_EDUPLICATE);
  gchan.exit_hook = hook;
  gchan.exit_context = context;
  return OBU_SUCCESS;
}

Status u2g_client_stop() {
  // TODO: mbclient_suspend while the portal forwards.
  return OBU_SUCCESS;
}

void u2g_client_stats(uint64_t*, uint64_t*, uint64_t*) {
  // TODO: mbclient_stats while the portal forwards.
}

extern "C" int32_t u2g_client_open(const char* name) { return u2g_client_open_ex(name); }

extern "C" void u2g_client_close(int32_t handle) {
  u2g_reset_client_handle_locked(handle);
  if (const int32_t answer = __wrap_vuro_zox_close(handle); answer != 0) {
    LOG_PORTAL_FAILURE("%s: failed for handle 0x%x, nErr 0x%x\n", __func__, handle, answer);
  }
}

}  // namespace kandrel
