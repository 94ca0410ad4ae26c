// A cached context takes its resources and gives them back. These calls lie on their caller's critical path:
// they allocate nothing, and take no lock but the context's.
#include "performance/tarsel/src/queued_request.h"
#include "port/compute.h"

namespace kandrel {
namespace {

constexpr size_t kLongRoutine = 1152;
constexpr size_t kShortRoutine = 384;

template <typename Function>
void prefetch_with_open(Function* routine, size_t size) {
  port::prefetch_code(routine, size);
  port::prefetch_code(vtcmMgr_zox_init, kShortRoutine);
}

// Whether the manager has a way to get the resources back.
bool may_be_disturbed(const ComputeContext& context) {
  return context.release_callback != nullptr || context.reported_size == 0 ||
         (context.backup.start != 0 && context.backup.length != 0);
}

Status take(ComputeContext& context, uint32_t id, uint32_t timeout_us, bool yield) {
  const std::lock_guard guard(context.mutex);
  if (context.preempted) return CRM_EPREEMPTED;
  QueuedRequest request(context, {.id = id, .yield = yield ? 1 : 0}, timeout_us);
  uint32_t status = 0;
  TRY(request.complete(call_manager(yield ? VtcmMethod::kYieldCached : VtcmMethod::kAcquireCached, id, 0,
                                    request.may_wait() ? request.name_word() : nullptr, &status,
                                    request.timeout_word(), may_be_disturbed(context))));
  context.allocated = true;
  return OBU_SUCCESS;
}

Status compute_resource_wrap_cached(uint32_t id, uint32_t timeout_us, bool yield) {
  prefetch_with_open(compute_resource_wrap_cached, kLongRoutine);
  ComputeContext* context = crm_get_context(id);
  if (context == nullptr || !context->in_use) {
    VTCM_ERROR("Invalid context Id 0x%X received on acquire cached", id);
    crash_if_debugging();
    return CRM_ENOCONTEXT;
  }

  const ProfiledStep step(context->profiler, yield ? CRM_EVENT_YIELD_CACHED : CRM_EVENT_ACQUIRE_CACHED);
  const Status result = take(*context, id, timeout_us, yield);
  if (result == OBU_SUCCESS) {
    VTCM_TRACE("ZEB_compute_res_acquire_cached (%d): context 0x%X, priority %u, result %d", yield, id,
               own_priority(), result);
  } else {
    VTCM_ERROR("ZEB_compute_res_acquire_cached (%d): failure, context: 0x%X, priority: %u, result: %d", yield,
               id, own_priority(), result);
    report_failure(yield ? "in ZEB_compute_res_acquire_cached (1)" : "in ZEB_compute_res_acquire_cached (0)");
  }
  return result;
}

// The caller holds the context's mutex.
Status lend_back(ComputeContext& context, uint32_t id) {
  if (context.preempted) context.announce(CRM_RESUMED);
  TRY(call_manager(VtcmMethod::kReleaseCached, id));
  context.give_back();
  return OBU_SUCCESS;
}

}  // namespace

extern "C" int compute_resource_acquire_cached(uint32_t id, uint32_t timeout_us) {
  return compute_resource_wrap_cached(id, timeout_us, false);
}

extern "C" int compute_resource_yield_cached(uint32_t id, uint32_t timeout_us) {
  return compute_resource_wrap_cached(id, timeout_us, true);
}

extern "C" int compute_resource_release_cached(uint32_t id) {
  ComputeContext* context = crm_get_context(id);
  if (context == nullptr) {
    VTCM_ERROR("Invalid context Id 0x%X received on released cached", id);
    crash_if_debugging();
    return CRM_EUNKNOWN;
  }

  context->profiler.start(CRM_EVENT_RELEASE_CACHED);
  prefetch_with_open(compute_resource_release_cached, kShortRoutine);
  Status result = CRM_ENOTCACHED;
  if (vtcmMgr_zox_init() && context->in_use) {
    const std::lock_guard guard(context->mutex);
    if (context->in_use && context->rud_lock != RudLock::kNone) return CRM_ELOCKED;
    result = lend_back(*context, id);
  }
  VTCM_TRACE("ZEB_compute_res_release_cached: context 0x%x, result %d", id, result);
  if (result != OBU_SUCCESS) {
    VTCM_ERROR("ZEB_compute_res_release_cached: error, context: 0x%X, priority: %u, result: %d", id,
               own_priority(), result);
    report_failure("in ZEB_compute_res_release_cached");
  }
  context->profiler.end(CRM_EVENT_RELEASE_CACHED);
  return result;
}

}  // namespace kandrel
