#include "platform/exports/diagnostics.h"

#include <kandrel/process.h>

#include "platform/ZEB_utils/logging.h"
#include "platform/base/bounds.h"
#include "platform/exports/platform_zox.h"
#include "platform/exports/src/platform_client.h"

namespace kandrel {
namespace {

using port::trace_notice_record;
using port::TraceNotice;

Status send_notice(TraceNotice notice, const char* name, int32_t argument, trace_notice_record record) {
  return platform_call(PlatformMethod::kTraceNotice, notice, name, length_of(name), argument, &record);
}

Status notify_open(const char* entry, TraceNotice notice, const char* name, int32_t argument, void* library,
                   uint32_t load_address, uint32_t load_size) {
  if (!platform_ready()) return OBU_EPLATFORM;
  uint32_t attrs = 0;
  TRY(LOG_IF_FAILED(kandrel_get_process_attrs(&attrs), "Error 0x%x: %s failed to get process attributes",
                    entry));
  return send_notice(notice, name, argument,
                     {.object = address_of(library),
                      .process_id = get_process_id(),
                      .load_address = load_address,
                      .load_size = load_size});
}

Status notify_close(TraceNotice notice, const char* name, void* library) {
  return send_notice(notice, name, 0, {.object = address_of(library), .process_id = get_process_id()});
}

Status notify_method(TraceNotice notice, uint32_t handle, uint32_t method) {
  return send_notice(notice, nullptr, 0,
                     {.object = handle, .process_id = get_process_id(), .method = method});
}

}  // namespace

Status rpctrace_notify_mod_open(const char* file_name, int32_t name_capacity, void* library,
                                uint32_t load_address, uint32_t load_size) {
  return notify_open(__func__, TraceNotice::kModuleOpened, file_name, name_capacity, library, load_address,
                     load_size);
}

Status rpctrace_notify_mod_close(void* library) {
  return notify_close(TraceNotice::kModuleClosed, "", library);
}

Status rpctrace_notify_method_start(uint32_t handle, uint32_t method) {
  return notify_method(TraceNotice::kMethodStarts, handle, method);
}

Status rpctrace_notify_method_end(uint32_t handle, uint32_t method) {
  return notify_method(TraceNotice::kMethodEnded, handle, method);
}

Status rpctrace_notify_rtld_open(const char* path, int32_t path_length, void* library, uint32_t load_address,
                                 uint32_t load_size) {
  return notify_open(__func__, TraceNotice::kLibraryLoaded, path, path_length, library, load_address,
                     load_size);
}

Status rpctrace_notify_rtld_close(void* library) {
  return notify_close(TraceNotice::kLibraryUnloaded, " ", library);
}

Status is_adaptive_qos_supported() { return send_notice(TraceNotice::kAdaptiveQosQuery, nullptr, 0, {}); }

Status ZEB_diag(int level, const char* file, int line, const char* text, uint32_t process_id,
                uint32_t thread_id) {
  TRY(platform_zox_init());
  uint8_t pd_type = ZEB_PD_UNKNOWN;
  ZEB_get_pd_type(&pd_type);
  return platform_driver.invoke(PlatformMethod::kDiagLine, level, file, length_of(file), line, text,
                                length_of(text), process_id, thread_id, pd_type);
}

Status platform_zox_send_debug_log(uint32_t kind, const void* packet, uint32_t length) {
  const Status status = platform_call_checked(PlatformMethod::kDebugPacket, kind, packet, length);
  if (status != OBU_SUCCESS) TRACE_HIGH("Error 0x%x: %s failed", status, __func__);
  return status;
}

Status platform_send_process_state_logbuf(const port::process_state_log* log) {
  return platform_call_or(OBU_ENODRIVER, PlatformMethod::kStateLog, log);
}

Status kandrel_post_crash_signature(const char* text) {
  return platform_call(PlatformMethod::kCrashSignature, text, length_of(text));
}

Status kandrel_send_crash_info(uint32_t process_id, const char* text, const void* exception) {
  return platform_call(PlatformMethod::kCrashInfo, process_id, text, length_of(text), exception);
}

}  // namespace kandrel
