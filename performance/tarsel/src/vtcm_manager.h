// The compute-resource client's handle on the manager, and how its parts report a failure.
//
// Hosted libraries call on any thread; the manager's commands are served on the callback thread. Lock order:
// a context's mutex, its critical section, then the manager's lock or the context's profiler.
#pragma once

#include <vuro/mq.h>

#include <atomic>

#include "platform/base/status.h"
#include "platform/zox_portal/driver_call.h"
#include "port/drivers/vtcm_manager.h"

#define VTCM_LOG(level, ...) ZEB_debug_v2(level, "tarsel_vtcm_mgr_client", __LINE__, __VA_ARGS__)
#define VTCM_ERROR(...) VTCM_LOG(ZEB_LOG_ERROR, __VA_ARGS__)
#define VTCM_HIGH(...) VTCM_LOG(ZEB_LOG_HIGH, __VA_ARGS__)
#define VTCM_TRACE(...) LOG_RUNTIME(ZEB_LOG_HIGH, __VA_ARGS__)

namespace kandrel {

using port::VtcmMethod;

// What a call answers for a missing manager or record.
inline constexpr Status kCrmUnavailable = -1;

extern constinit std::atomic<int32_t> vtcmMgrZoxHandle;

// Opens the manager, and starts the callback thread, unless that has been done. A failure is tried again.
[[nodiscard]] bool vtcmMgr_zox_init();

template <typename... Arguments>
Status call_manager(VtcmMethod method, Arguments... arguments) {
  return zox_invoke(vtcmMgrZoxHandle.load(std::memory_order_relaxed), method, arguments...);
}

// The place of a context in the table; kMaxComputeContexts or more for an id that has none.
uint32_t context_index(uint32_t id);

// Logs that an id of the manager's has no place.
void log_index_overbound(uint32_t id);

// In debug mode, these end the process; the second after a line that names the place.
void crash_if_debugging();
void crash_if_debugging(const char* where);

// Tells the manager that a call has failed, and then crashes if debugging.
void report_failure(const char* where);

// Opens the message queue whose name the manager gave.
int compute_res_open_msgq(uint64_t name, vuro_mq_t& queue);

inline int own_priority() { return vuro_thread_get_priority(vuro_thread_get_id()); }

// Address ranges for the manager to map into. 0 when none is left.
uintptr_t reserve_range(uint64_t length);
int unmap_range(uintptr_t start, uint64_t length);

// A pool of such ranges of one page, for the busy page.
uintptr_t crm_rud_vaspace_acquire();
void crm_rud_vaspace_release(uintptr_t page);

// Whether this is the frame of the process's critical-section page, and its busy word is set.
bool is_busy_page(uint32_t frame);
uint32_t rud_paspace();

// Of the callback thread.
void start_callback_thread();
bool callback_thread_runs();

}  // namespace kandrel
