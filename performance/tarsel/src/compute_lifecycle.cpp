// Acquiring and releasing a context.
#include <algorithm>
#include <utility>

#include "performance/tarsel/src/compute_context.h"
#include "platform/base/bounds.h"
#include "platform/kandrel_heap/heap.h"

namespace kandrel {
namespace {

constexpr uint16_t kOldestVersion = 0x0100;

// These show only in the failure line of an acquire.
constexpr Status kNoPlaceInTable = 13;
constexpr Status kRangeMisaligned = 25;

// An acquire as far as it has come. It has failed when `id` is 0, whatever `result` says.
struct Acquisition {
  uint32_t id = 0;
  Status result = OBU_SUCCESS;
  AddressRange granted;
  uint32_t page_size = 0;
  AddressRange reserved;
};

bool is_valid(const compute_resource_attr& attr) {
  if (attr.version < kOldestVersion || attr.version > CRM_ATTR_VERSION_EXTENDED) return false;
  if (std::max({attr.serialize, attr.single_page, attr.rud, attr.cache_mode}) > 1) return false;
  return attr.backup_buffer == nullptr ||
         (attr.vtcm_size <= attr.backup_size &&
          is_aligned(address_of(attr.backup_buffer) | attr.backup_size, CRM_BACKUP_ALIGNMENT));
}

bool map_into_new_range(Acquisition& made, uint32_t length) {
  const uintptr_t start = reserve_range(length);
  if (start == 0) return false;
  if (made.page_size != 0 && start % made.page_size != 0) {
    const int unmapped = unmap_range(start, length);
    VTCM_ERROR("ZEB_compute_res_acquire: Failed to allocate aligned VA for size 0x%x, release return %d",
               length, unmapped);
    made.result = kRangeMisaligned;
    return false;
  }
  made.result = call_manager(VtcmMethod::kMap, made.id, start, &made.granted.start);
  if (made.result != OBU_SUCCESS) {
    unmap_range(start, length);
    return false;
  }
  VTCM_TRACE("ZEB_compute_res_acquire: allocated VA 0x%x for size: 0x%x, user VA 0x%x for size: 0x%x", start,
             length, made.granted.start, made.granted.length);
  made.reserved = {start, length};
  return true;
}

Acquisition reserve(const compute_resource_attr& attr, uint32_t timeout_us) {
  Acquisition made;
  made.result = call_manager(VtcmMethod::kReserve, timeout_us, &attr, &made.granted.start, 0, &made.id, 0,
                             &made.granted.length, 0, &made.page_size);
  if (made.result != OBU_SUCCESS) {
    VTCM_ERROR("ZEB_compute_res_acquire: failed with result %d", made.result);
    return made;
  }
  if (attr.cache_mode == 0) return made;

  const auto length =
      static_cast<uint32_t>(port::power_of_4_from(std::max(made.granted.length, made.page_size)));
  if (!map_into_new_range(made, length)) {
    VTCM_ERROR("ZEB_compute_res_acquire: failed to allocate VA for size: 0x%x, result %d", length,
               made.result);
    call_manager(VtcmMethod::kRelease, std::exchange(made.id, 0));
  }
  return made;
}

void fill(ComputeContext& context, const Acquisition& made, const compute_resource_attr& attr) {
  const std::lock_guard guard(context.mutex);
  context.id = made.id;
  context.in_use = true;
  context.allocated = attr.cache_mode == 0;
  context.preempted = false;
  context.release_callback = attr.release_callback;
  context.client_context = attr.client_context;
  context.reserved = made.reserved;
  context.granted = made.granted;
  context.backup = {address_of(attr.backup_buffer), attr.backup_size};
  context.reported_size =
      attr.backup_buffer != nullptr ? std::min(made.granted.length, attr.backup_size) : made.granted.length;
  context.profiler.attach(attr);
  if (const int result = vuro_thread_get_group_id(vuro_thread_get_id(), &context.group); result != VURO_OK) {
    LOG_RUNTIME(ZEB_LOG_ERROR, "ZEB_compute_res_acquire(): Unable to get thread group id, result: %d",
                result);
  }
  context.ever_used = true;
}

void enter_in_table(Acquisition& made, const compute_resource_attr& attr) {
  if (ComputeContext* context = crm_get_context(made.id)) return fill(*context, made, attr);
  call_manager(VtcmMethod::kRelease, made.id);
  log_index_overbound(made.id);
  if (made.reserved.start != 0) unmap_range(made.reserved.start, made.reserved.length);
  made = {.result = kNoPlaceInTable};
}

void take_resources(Acquisition& made, uint32_t timeout_us) {
  const Status taken = compute_resource_acquire_cached(made.id, timeout_us);
  if (taken == OBU_SUCCESS) return;
  VTCM_ERROR("ZEB_compute_res_acquire: cached failed (%d), releasing 0x%X", taken, made.id);
  const Status released = compute_resource_release(made.id);
  if (released != OBU_SUCCESS) {
    VTCM_ERROR("ZEB_compute_res_acquire: release failed (%d) for context 0x%X", released, made.id);
  }
  made = {.result = released};
}

// The manager maps VTCM only for cached contexts, so any other that wants some passes for one.
Acquisition acquire(compute_resource_attr& attr, uint32_t timeout_us) {
  const bool passes_for_cached = attr.cache_mode == 0 && attr.vtcm_size != 0;
  if (passes_for_cached) attr.cache_mode = 1;
  Acquisition made = reserve(attr, timeout_us);
  if (made.id != 0) enter_in_table(made, attr);
  if (passes_for_cached) {
    attr.cache_mode = 0;
    if (made.id != 0) take_resources(made, timeout_us);
  }
  return made;
}

Status unmap_reserved(AddressRange range) {
  const int result = unmap_range(range.start, range.length);
  if (result != VURO_OK) {
    VTCM_ERROR("ZEB_compute_res_release: VA unmap failed for VA region 0x%X++0x%X, result %d", range.start,
               range.length, result);
  } else {
    VTCM_TRACE("ZEB_compute_res_release: VA unmap done for VA region 0x%X++0x%X", range.start, range.length);
  }
  return result;
}

// The record is free afterwards, even if this fails.
Status empty(ComputeContext& context) {
  context.id = 0;
  context.in_use = false;
  context.release_callback = nullptr;
  context.client_context = nullptr;
  context.give_back();
  if (context.own_backup_block != nullptr) {
    VTCM_TRACE("ZEB_compute_res_release: Freeing backup space");
    __wrap_free(std::exchange(context.own_backup_block, nullptr));
  }
  context.backup = context.granted = {};
  context.reported_size = 0;
  const AddressRange reserved = std::exchange(context.reserved, {});
  const Status result = reserved.start != 0 ? unmap_reserved(reserved) : OBU_SUCCESS;
  if (const uintptr_t page = context.busy_page.exchange(0); page != 0) crm_rud_vaspace_release(page);
  return result;
}

Status check_releasable(const ComputeContext& context, uint32_t id) {
  if (context.in_use && context.rud_lock != RudLock::kNone) return CRM_ELOCKED;
  if (context.in_use && context.id == id) return OBU_SUCCESS;
  VTCM_ERROR("ZEB_compute_res_release: failed context 0x%x:0x%d found for 0x%x given", context.id.load(),
             context.in_use.load(), id);
  return CRM_ENOTINUSE;
}

Status release(uint32_t id) {
  ComputeContext* context = crm_get_context(id);
  if (context == nullptr) return CRM_EUNKNOWN;
  TRY(check_releasable(*context, id));

  context->profiler.start(CRM_EVENT_RELEASE);
  const std::lock_guard guard(context->mutex);
  if (context->preempted) context->announce(CRM_RESUMED);
  const Status answer = call_manager(VtcmMethod::kRelease, id);
  const Status result = answer == OBU_SUCCESS ? empty(*context) : answer;
  context->profiler.end(CRM_EVENT_RELEASE);
  if (answer == OBU_SUCCESS) context->profiler.detach();
  return result;
}

}  // namespace

extern "C" uint32_t compute_resource_acquire(compute_resource_attr* attr, uint32_t timeout_us) {
  if (!vtcmMgr_zox_init() || attr == nullptr || !is_valid(*attr)) return 0;
  VTCM_TRACE(
      "ZEB_compute_res_acquire: priority: %u, size 0x%X, pagesize 0x%X, RUD %d, Serialize %d, cached %d, "
      "bVtcmSinglePage %d",
      own_priority(), attr->vtcm_size, attr->min_page_size, attr->rud, attr->serialize, attr->cache_mode,
      attr->single_page);

  const Acquisition made = acquire(*attr, timeout_us);
  if (made.id == 0) {
    VTCM_ERROR(
        "ZEB_compute_res_acquire: failure, context: 0x%X, priority: %u, size: 0x%X, minPageSize: 0x%X, RUD: "
        "%d, Serialize: %d, cached %d:, result: %d",
        0, own_priority(), attr->vtcm_size, attr->min_page_size, attr->rud, attr->serialize, attr->cache_mode,
        made.result);
    report_failure("in ZEB_compute_res_acquire");
    return 0;
  }
  VTCM_TRACE("ZEB_compute_res_acquire: context 0x%x, result %d", made.id, 0);
  attr->granted_address = pointer_to(made.granted.start);
  attr->granted_size = crm_get_context(made.id)->reported_size;
  return made.id;
}

extern "C" int compute_resource_release(uint32_t id) {
  const Status result = release(id);
  VTCM_TRACE("ZEB_compute_res_release: context 0x%x, result %d", id, result);
  if (result != OBU_SUCCESS) {
    VTCM_ERROR("ZEB_compute_res_release: failure, context: 0x%X, priority: %u, result: %d", id,
               own_priority(), result);
    report_failure("in ZEB_compute_res_release");
  }
  return result;
}

}  // namespace kandrel
