#include "platform/zox_portal/portal.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/std/strings.h"
#include "platform/zox_portal/driver_call.h"
#include "platform/zox_portal/src/mbclient.h"
#include "platform/zox_portal/src/portal_log.h"
#include "platform/zox_portal/src/route.h"

namespace kandrel {
namespace {

constexpr int32_t kNoHandle = -1;
constexpr size_t kMaxHandles = 128;
constexpr size_t kDeviceNameSize = 128;
constexpr uint32_t kAnnounceMigration = 3037;

using HandleTable = std::array<int32_t, kMaxHandles>;  // kNoHandle marks a free slot

struct Portal {
  Mutex lock;  // guards the table, and a start
  HandleTable handles{};
  mbclient* client = nullptr;          // made by the first start
  std::atomic<bool> started = false;   // calls on recorded handles are forwarded
  std::atomic<bool> migrated = false;  // and so are opens
  void (*exit_hook)(void*) = nullptr;
  void* exit_context = nullptr;

  // Where the calls went, for whoever reads a dump. Counted without the lock.
  std::atomic<uint32_t> forwarded = 0;  // refusals of a portal that does not run included
  std::atomic<uint32_t> untracked_passes = 0;
  std::atomic<uint32_t> idle_passes = 0;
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

HandleTable recorded_handles() {
  const std::lock_guard guard(gchan.lock);
  return gchan.handles;
}

bool is_recorded(int32_t handle) {
  const std::lock_guard guard(gchan.lock);
  return handle != kNoHandle &&
         std::find(gchan.handles.begin(), gchan.handles.end(), handle) != gchan.handles.end();
}

void count(std::atomic<uint32_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

void run_atexit(void* /*unused*/) {
  if (gchan.exit_hook != nullptr) gchan.exit_hook(gchan.exit_context);
}

void mbclient_destroy() { StackPoolPtr<mbclient>(std::exchange(gchan.client, nullptr)).reset(); }

Status u2g_client_start_locked() {
  if (gchan.started) return OBU_SUCCESS;
  mbclient_destroy();  // one that was stopped
  const uint32_t process = vuro_process_get_id();
  StackPoolPtr<mbclient> client;
  if (const Status status = mbclient_create(process, run_atexit, nullptr, client, PipeType::kPortal);
      status != OBU_SUCCESS) {
    LOG_PORTAL_FAILURE("Error 0x%x: %s failed for DSP PID 0x%x\n", status, __func__, process);
    return status;
  }
  gchan.client = client.release();
  gchan.started = true;
  return OBU_SUCCESS;
}

Status start_forwarding() {
  const std::lock_guard guard(gchan.lock);
  return u2g_client_start_locked();
}

int32_t forward(int32_t handle, uint32_t method, std::span<const uint32_t> arguments) {
  int32_t result = 0;
  TRY(mbclient_invoke(*gchan.client, handle, method, arguments, result));
  return result;
}

// The server reads a fixed number of bytes behind the name's address.
int32_t forward_open(int32_t handle, std::span<const uint32_t> arguments) {
  char name[kDeviceNameSize + 1] = {};
  std_strlcpy(name, pointer_to<const char>(arguments[0]), sizeof name);
  std::array<uint32_t, kZoxMaxArguments> words{};
  std::copy(arguments.begin(), arguments.end(), words.begin());
  words[0] = address_of(name);
  return forward(handle, ZOX_OPEN, std::span(words).first(arguments.size()));
}

int32_t u2g_client_handle_invoke(int32_t handle, uint32_t method, std::span<const uint32_t> arguments) {
  count(gchan.forwarded);
  REQUIRE(gchan.started, OBU_EEXITING);
  if (method == ZOX_CLOSE) u2g_reset_client_handle_locked(handle);
  const bool has_name = method == ZOX_OPEN && !arguments.empty() && arguments[0] != 0;
  return has_name ? forward_open(handle, arguments) : forward(handle, method, arguments);
}

// A call with one argument, on a handle that is not in the table: the server's once the process has migrated.
int32_t invoke_unrecorded(int32_t handle, uint32_t method, uint32_t argument) {
  return gchan.migrated ? u2g_client_handle_invoke(handle, method, {&argument, 1})
                        : zox_invoke(handle, method, argument);
}

Status open_and_record(const char* name, int32_t& handle) {
  if (gchan.migrated) TRY(start_forwarding());
  handle = invoke_unrecorded(ZOX_GENERIC_HANDLE, ZOX_OPEN, address_of(name));
  REQUIRE(handle >= 0, OBU_ENOTOPEN);
  if (replace_handle(kNoHandle, handle)) return OBU_SUCCESS;
  crash_on_err_code(OBU_ENOSLOT);
  invoke_unrecorded(handle, ZOX_CLOSE, handle);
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
  gchan.migrated = false;
  gchan.exit_hook = nullptr;
  for (auto* counter : {&gchan.forwarded, &gchan.untracked_passes, &gchan.idle_passes}) *counter = 0;
  return OBU_SUCCESS;
}

void u2g_deinit() {
  gchan.started = false;
  mbclient_destroy();
}

}  // namespace

DEFINE_PLATFORM_LIB(u2g_client, u2g_init, u2g_deinit)

int32_t route_driver_call(int32_t handle, uint32_t method, std::span<const uint32_t> arguments) {
  if (!gchan.started) {
    count(gchan.idle_passes);
  } else if (is_recorded(handle)) {
    return u2g_client_handle_invoke(handle, method, arguments);
  } else {
    count(gchan.untracked_passes);
  }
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

Status u2g_client_migrate() {
  gchan.migrated = true;
  TRY(start_forwarding());
  for (const int32_t handle : recorded_handles()) {
    if (handle != kNoHandle) u2g_client_handle_invoke(handle, kAnnounceMigration, std::array{0U});
  }
  return OBU_SUCCESS;
}

Status u2g_client_start(uint32_t process) {
  if (gchan.started) return OBU_SUCCESS;
  REQUIRE(gchan.client != nullptr, OBU_ENULL);
  TRY(mbclient_start(*gchan.client, process));
  gchan.started = true;
  return OBU_SUCCESS;
}

Status u2g_client_stop() {
  if (!gchan.started) return OBU_SUCCESS;
  mbclient_suspend(*gchan.client);
  gchan.started = false;
  return OBU_SUCCESS;
}

void u2g_client_stats(uint64_t* bytes_read, uint64_t* bytes_written, uint64_t* write_time_us) {
  if (!gchan.started) return;
  const PipeStatistics statistics = mbpipe_stats(*gchan.client->pipe);
  *bytes_read = statistics.bytes_read;
  *bytes_written = statistics.bytes_written;
  *write_time_us = statistics.write_time_us;
}

extern "C" int32_t u2g_client_open(const char* name) { return u2g_client_open_ex(name); }

extern "C" void u2g_client_close(int32_t handle) {
  // A forwarded close needs the entry to find its way, and then removes it.
  if (!gchan.started) u2g_reset_client_handle_locked(handle);
  if (const int32_t answer = __wrap_vuro_zox_close(handle); answer != 0) {
    LOG_PORTAL_FAILURE("%s: failed for handle 0x%x, nErr 0x%x\n", __func__, handle, answer);
  }
}

}  // namespace kandrel
