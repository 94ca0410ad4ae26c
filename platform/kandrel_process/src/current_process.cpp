#include "platform/kandrel_process/current_process.h"

#include <kandrel/skeleton_table.h>

#include <algorithm>
#include <cstring>

#include "platform/ZEB_utils/logging.h"
#include "platform/ZEB_utils/panic.h"
#include "platform/kandrel_heap/user_heap.h"
#include "platform/kandrel_process/exception_info.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/uprocess.h"
#include "platform/kandrel_timeline/timeline.h"
#include "platform/olmimsgd/olmimsgd.h"

namespace kandrel {
namespace {

constexpr uint32_t kLargestNarrowMask = 0x1f;
constexpr uint32_t kLargestWideMask = 0x7fffffff;

// The heap writes a file only in the per-process leak mode, and only while the listener can still carry it.
void report_leaks() {
  ZEB_mem_request_record request = {.type = ZEB_MEM_MARKER};
  request.marker = {.action = kDumpInstance, .instance = kFirstLeakInstance};
  ZEB_mem_request(&request);
}

Status olmi_current_process_thread_exit() {
  uthread* thread = nullptr;
  TRY(LOG_IF_FAILED(kandrel_process_get_current_thread(*gproc, thread), "Error 0x%x: %s exit failed",
                    __func__));
  TRACE_MEDIUM("%s tidV: %x tidA: %d is0: %d", __func__, thread->tidV, thread->tidA,
               thread == &gproc->thread0);
  const std::lock_guard guard(gproc->mutex);
  kandrel_thread_exit_locked(*thread);
  return OBU_SUCCESS;
}

Status set_logging(uint32_t mask, uint32_t largest_mask, std::span<const skel_string> filters) {
  StackPoolPtr<const char*> texts;
  if (!filters.empty()) {
    texts.reset(static_cast<const char**>(__wrap_calloc(filters.size(), sizeof(const char*))));
    REQUIRE(texts, OBU_ENOMEM);
    std::transform(filters.begin(), filters.end(), texts.get(), [](const skel_string& s) { return s.text; });
  }
  REQUIRE(mask <= largest_mask, OBU_EBADARG);
  return ZEB_setRuntimeLoggingParams(mask, texts.get(), static_cast<uint16_t>(filters.size()));
}

Status olmi_current_process_set_logging_params(uint16_t mask, const skel_string* filters, uint32_t count) {
  return LOG_IF_FAILED(set_logging(mask, kLargestNarrowMask, {filters, count}), "Error 0x%x: %s failed",
                       __func__);
}

Status olmi_current_process_set_logging_params2(uint32_t mask, const skel_string* filters, uint32_t count) {
  return LOG_IF_FAILED(set_logging(mask, kLargestWideMask, {filters, count}), "Error 0x%x: %s failed",
                       __func__);
}

Status olmi_current_process_setQoS(uint32_t latency) {
  const Status status =
      gproc != nullptr ? kandrel_invoke_set_qos_latency(gproc->invoke_state, latency) : fail(OBU_ENOPROCESS);
  return LOG_IF_FAILED(status, "Error 0x%x: %s: failed to set latency %u", __func__, latency);
}

Status olmi_current_process_poll_mode(uint32_t enable, uint32_t timeout) {
  const Status status = gproc != nullptr
                            ? kandrel_invoke_update_poll_mode(gproc->invoke_state, enable, timeout)
                            : fail(OBU_EEXITING);
  if (status == OBU_SUCCESS)
    LOG_HIGH("%s: updated poll mode, enable %u, timeout %u", __func__, enable, timeout);
  LOG_IF_FAILED(status, "Error 0x%x: %s failed for enable %u, timeout %u\n", __func__, enable, timeout);
  return OBU_SUCCESS;
}

Status olmi_current_process_enable_notifications() {
  return LOG_IF_FAILED(gproc->send(QueueMethod::kEnableNotifications), "Error 0x%x: %s failed ", __func__);
}

Status olmi_current_process_exception() {
  LOG_HIGH("Intentional crash triggered using remote session control");
  vuro_exception_raise_nonfatal(0);
}

Status olmi_current_process1_exception_with_param(const char* reason) {
  LOG_HIGH("Intentional crash triggered using remote session control for %s", reason);
  kandrel_update_exception_info(reason, vuro_thread_get_id());
  vuro_exception_raise_nonfatal(0);
}

// The caller's buffer need not be aligned. A list that is too long is refused by its count alone.
Status set_panic_codes(uint64_t handle, const void* unaligned, uint32_t count) {
  uint32_t codes[kMaxPanicCodes] = {};
  if (count != 0) std::memcpy(codes, unaligned, std::min<uint32_t>(count, kMaxPanicCodes) * sizeof *codes);
  return olmi_current_process1_panic_err_codes(handle, codes, static_cast<int>(count));
}

using skel::In;
using skel::method;

constexpr skel::Method kHandleStyleMethods[] = {
    skel::open_without_handle,
    skel::close_without_handle,
    method<olmi_current_process_exit>,
    method<olmi_current_process_thread_exit>,
    method<olmi_current_process_set_logging_params, In<uint16_t>, skel::InStrings>,
    method<olmi_current_process_getASID, skel::Out<uint32_t>>,
    method<olmi_current_process_setQoS, In<uint32_t>>,
    method<olmi_current_process_exception>,
    method<olmi_current_process_set_logging_params2, In<uint32_t>, skel::InStrings>,
    method<olmi_current_process_poll_mode, In<uint32_t>, In<uint32_t>>,
    method<olmi_current_process_enable_notifications>,
    method<set_panic_codes, skel::InSequence<uint32_t>>,
    method<olmi_current_process1_exception_with_param, skel::InString>,
};

// The older interface runs from `exit` to `enable_notifications`.
constexpr size_t kOldStyleCount = 9;
constexpr auto kOldStyleMethods = skel::without_open_and_close(kHandleStyleMethods).first(kOldStyleCount);

}  // namespace

Status olmi_current_process_exit() {
  // Other threads may still be recording, so the timeline stays attached until the teardown.
  if (kandrel_timeline* timeline = gproc != nullptr ? gproc->invoke_state->timeline.load() : nullptr) {
    kandrel_timeline_stop(*timeline);
    TRACE_MEDIUM("%s called timeline deinit", __func__);
  }
  TRACE_HIGH("%s", __func__);
  report_leaks();
  // Records that still wait for "msgd" need the listener, which the exit takes away.
  olmimsgd_flush();
  if (gproc != nullptr) gproc->send(QueueMethod::kProcessExit);
  mark_process_exiting();
  TRY(LOG_IF_FAILED(kandrel_uprocess_listener_exit(), "Error 0x%x: %s failed.", __func__));
  olmimsgd_olmi_deinit();
  current_process_threads_exit(*gproc);
  TRACE_HIGH("done %s", __func__);
  return OBU_SUCCESS;
}

Status olmi_current_process_getASID(uint32_t* asid) {
  if (asid == nullptr) return LOG_IF_FAILED(OBU_EBADARG, "Error 0x%x: %s failed", __func__);
  *asid = get_process_id();
  return OBU_SUCCESS;
}

int32_t olmi_current_process_skel_invoke(uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kOldStyleMethods, 0, sc, pra);
}

int32_t olmi_current_process1_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kHandleStyleMethods, h, sc, pra);
}

}  // namespace kandrel
