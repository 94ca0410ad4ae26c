// The four generations of locks on the matrix coprocessor.
#include "performance/tarsel/src/queued_request.h"
#include "platform/base/bounds.h"

namespace kandrel {
namespace {

constexpr Status kNoBusyPage = 6;

// The calls of one generation differ little but in their words.
struct LockNames {
  const char* call;
  const char* in_call;
  const char* brief;
  const char* passed;
};

constexpr LockNames kLock1{"ZEB_compute_res_rud_lock", "in ZEB_compute_res_rud_lock"};
constexpr LockNames kLock2{"ZEB_compute_res_rud_lock2", "in ZEB_compute_res_rud_lock2"};
constexpr LockNames kLock3{"ZEB_compute_res_rud_lock3", "in ZEB_compute_res_rud_lock3", "rud_lock3",
                           "passed"};
constexpr LockNames kLock4{"ZEB_compute_res_rud_lock4", "in ZEB_compute_res_rud_lock4", "rud_lock4",
                           "passed to lock4"};

Status check_exclusive(uint32_t type, const char* call) {
  if (type == CRM_LOCK_SHARED) VTCM_ERROR("%s doesn't support SHARED lock, returning error", call);
  return type == CRM_LOCK_EXCLUSIVE ? OBU_SUCCESS : CRM_ELOCKTYPE;
}

Status plain_lock(uint32_t id, uint32_t type, const LockNames& names) {
  ComputeContext* context = crm_get_context(id);
  if (context == nullptr) return CRM_EINVALID;
  TRY(check_exclusive(type, names.call));
  std::unique_lock lock(context->mutex);
  const Status answer = call_manager(VtcmMethod::kPlainLock, id, 0);
  lock.unlock();
  if (answer != OBU_SUCCESS) {
    VTCM_ERROR("%s: failed %d, requestor 0x%X", names.call, answer, id);
    crash_if_debugging(names.in_call);
  }
  return answer;
}

ComputeContext* find_allocated(uint32_t id, const LockNames& names) {
  ComputeContext* context = crm_get_context(id);
  if (context != nullptr && context->allocated && context->in_use) return context;
  VTCM_ERROR("%s failed as invalid context (0x%X) passed", names.call, id);
  return nullptr;
}

bool has_vtcm(const ComputeContext& context, uint32_t id, const LockNames& names) {
  const uint32_t size = context.reported_size;
  const bool in_use = context.in_use;
  const bool allocated = context.allocated;
  const bool preempted = context.preempted;
  if (size == 0) {
    VTCM_ERROR("Invalid context (0x%X) %s: size: 0x%X, inuse:%d,allocated:%d, preempted:%d", id, names.passed,
               size, in_use, allocated, preempted);
  } else if (preempted) {
    VTCM_HIGH("Context (0x%X) tried %s in preempted state: size: 0x%X, inuse:%d, allocated:%d, preempted:%d",
              id, names.brief, size, in_use, allocated, preempted);
  }
  return size != 0;
}

// The caller holds the context's mutex. A busy page of 0 asks for the lock of crm_rud_lock3.
Status take_coprocessor(ComputeContext& context, Petitioner who, uint32_t timeout_us, uintptr_t busy_page) {
  QueuedRequest request(context, who, timeout_us);
  TRY(request.complete(call_manager(VtcmMethod::kLock, who.id, 0, request.timeout_word(), request.name_word(),
                                    busy_page, busy_page != 0 ? rud_paspace() : 0)));
  context.rud_lock = busy_page != 0 ? RudLock::kWithBusyPage : RudLock::kWithMutex;
  context.lock_holder = vuro_thread_get_id();
  return OBU_SUCCESS;
}

// The caller holds the context's mutex.
Status release_coprocessor(ComputeContext& context, uint32_t id) {
  TRY(call_manager(VtcmMethod::kUnlock, id, 0));
  context.rud_lock = RudLock::kNone;
  return OBU_SUCCESS;
}

bool is_locked(const ComputeContext& context) { return context.rud_lock != RudLock::kNone && context.in_use; }

}  // namespace

extern "C" {

int compute_resource_rud_lock(uint32_t id) { return plain_lock(id, CRM_LOCK_EXCLUSIVE, kLock1); }
int compute_resource_rud_lock2(uint32_t id, uint32_t type) { return plain_lock(id, type, kLock2); }
int compute_resource_rud_unlock(uint32_t id) { return call_manager(VtcmMethod::kPlainUnlock, id, 0); }

int compute_resource_rud_unlock2(uint32_t id, uint32_t type) {
  TRY(check_exclusive(type, "ZEB_compute_res_rud_unlock2"));
  return compute_resource_rud_unlock(id);
}

int crm_rud_lock3(uint32_t id, uint32_t type, crm_rud_section* section, uint32_t timeout_us) {
  if (section == nullptr) {
    VTCM_ERROR("%s as NULL mutex is passed", kLock3.call);
    return CRM_EINVALID;
  }
  ComputeContext* context = find_allocated(id, kLock3);
  if (context == nullptr) return CRM_EINVALID;
  if (type == CRM_LOCK_SHARED) {
    VTCM_ERROR("%s doesn't support shared lock!", kLock3.call);
    return CRM_ELOCKTYPE;
  }
  if (type != CRM_LOCK_EXCLUSIVE) {
    VTCM_ERROR("%s invalid lock type (%d) passed", kLock3.call, type);
    return CRM_ELOCKTYPE;
  }
  if (!has_vtcm(*context, id, kLock3)) return CRM_EINVALID;

  const ProfiledStep step(context->profiler, CRM_EVENT_LOCK);
  const std::lock_guard guard(context->mutex);
  if (const Status result = take_coprocessor(*context, {id, kLock3.call}, timeout_us, 0); result != 0) {
    VTCM_ERROR("%s failed to acquire RUD resource for lock, context 0x%X, timeout %d, result %d, type: %d",
               kLock3.call, id, timeout_us, result, type);
    report_failure(kLock3.in_call);
    return result;
  }
  *section = {context->critical_section.native(), vuro_pimutex_lock, vuro_pimutex_unlock};
  VTCM_TRACE("%s successful for context: 0x%X, type: %d", kLock3.call, id, type);
  return OBU_SUCCESS;
}

int crm_rud_lock4(uint32_t id, volatile uint32_t** busy, uint32_t timeout_us) {
  if (busy == nullptr) {
    VTCM_ERROR("%s failed as NULL rud_busy is passed", kLock4.call);
    return CRM_EINVALID;
  }
  ComputeContext* context = find_allocated(id, kLock4);
  if (context == nullptr || !has_vtcm(*context, id, kLock4)) return CRM_EINVALID;

  const ProfiledStep step(context->profiler, CRM_EVENT_LOCK);
  const uintptr_t own_page = context->busy_page;
  const uintptr_t page = own_page != 0 ? own_page : crm_rud_vaspace_acquire();
  if (page == 0) return kNoBusyPage;

  const std::lock_guard guard(context->mutex);
  if (const Status result = take_coprocessor(*context, {id, kLock4.call}, timeout_us, page); result != 0) {
    VTCM_ERROR(
        "%s failed to acquire RUD resource for lock, context 0x%X, timeout %d, result %d, rud VA: 0x%X",
        kLock4.call, id, timeout_us, result, page);
    if (own_page == 0) crm_rud_vaspace_release(page);
    report_failure(kLock4.in_call);
    return result;
  }
  context->busy_page = page;
  *busy = pointer_to<uint32_t>(page);
  VTCM_TRACE("%s successful for context: 0x%X, rud_busy: 0x%X", kLock4.call, id, page);
  return OBU_SUCCESS;
}

int crm_rud_unlock3(uint32_t id, uint32_t type, crm_rud_section* section) {
  ComputeContext* context = crm_get_context(id);
  if (section == nullptr || context == nullptr || !is_locked(*context)) return CRM_EINVALID;
  context->profiler.start(CRM_EVENT_UNLOCK);
  if (type == CRM_LOCK_SHARED) {
    VTCM_ERROR("ZEB_compute_res_rud_unlock3 called with shared lock, not supported!");
  }
  if (type != CRM_LOCK_EXCLUSIVE) return CRM_ELOCKTYPE;

  const std::lock_guard guard(context->mutex);
  const Status result = release_coprocessor(*context, id);
  if (result == OBU_SUCCESS) {
    section->mutex = nullptr;
    VTCM_TRACE("ZEB_compute_res_rud_unlock3 successful for context: 0x%X, type: %d", id, type);
  } else {
    VTCM_ERROR(
        "ZEB_compute_res_rud_unlock3 failed to unlock RUD at VuRO for context 0x%X, result %d, type: %d", id,
        result, type);
    report_failure("in ZEB_compute_res_rud_unlock3");
  }
  context->profiler.end(CRM_EVENT_UNLOCK);
  return result;
}

int crm_rud_unlock4(uint32_t id, volatile uint32_t* busy) {
  ComputeContext* context = crm_get_context(id);
  if (busy == nullptr || context == nullptr) return CRM_EINVALID;
  const uintptr_t page = address_of(busy);
  if (!is_locked(*context) || page != context->busy_page) {
    VTCM_ERROR(
        "Invalid params for ZEB_compute_res_rud_unlock4: context 0x%X (0x%X), in use %d, rud_busy 0x%X", id,
        context->busy_page.load(), context->in_use.load(), page);
    return CRM_EINVALID;
  }

  const ProfiledStep step(context->profiler, CRM_EVENT_UNLOCK);
  const std::lock_guard guard(context->mutex);
  if (const Status result = release_coprocessor(*context, id); result != OBU_SUCCESS) {
    VTCM_ERROR(
        "ZEB_compute_res_rud_unlock4 failed to unlock RUD at VuRO for context 0x%X, result %d, rud_busy: "
        "0x%X",
        id, result, page);
    report_failure("in ZEB_compute_res_rud_unlock4");
    return result;
  }
  VTCM_TRACE("ZEB_compute_res_rud_unlock4 successful for context: 0x%X, rud_busy: 0x%X", id, page);
  return OBU_SUCCESS;
}

int crm_tid_preemption_lock() { return OBU_SUCCESS; }
int crm_tid_preemption_unlock() { return OBU_SUCCESS; }

}  // extern "C"

}  // namespace kandrel
