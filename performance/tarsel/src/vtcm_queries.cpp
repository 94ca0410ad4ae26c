// The calls that only pass a question or a setting to the manager.
#include "performance/tarsel/src/vtcm_layout.h"
#include "performance/tarsel/src/vtcm_manager.h"

namespace kandrel {
namespace {

constexpr Status kQueryRefused = -2;

bool open_for(const char* caller) {
  if (vtcmMgr_zox_init()) return true;
  VTCM_ERROR("%s: driver open failed", caller);
  return false;
}

template <typename... Words>
Status query(const char* caller, VtcmMethod method, Words*... outputs) {
  const auto clear = [](uint32_t* output) {
    if (output != nullptr) *output = 0;
  };
  (clear(outputs), ...);
  if (!open_for(caller)) return kCrmUnavailable;
  const Status answer = call_manager(method, outputs...);
  if (answer == OBU_SUCCESS) return OBU_SUCCESS;
  VTCM_ERROR("%s: query failed %d", caller, answer);
  (clear(outputs), ...);
  return kQueryRefused;
}

}  // namespace

extern "C" {

int ZEB_query_total_VTCM(uint32_t* page_size, uint32_t* page_count) {
  TRY(query(__func__, VtcmMethod::kQueryTotal, page_size, page_count));
  if (page_size != nullptr && page_count != nullptr) {
    VTCM_TRACE("%s: page_size: 0x%X, page_count: 0x%X, result %d", __func__, *page_size, *page_count, 0);
  }
  return OBU_SUCCESS;
}

int ZEB_query_avail_VTCM(uint32_t* block_size, uint32_t* max_page_size, uint32_t* page_count) {
  TRY(query(__func__, VtcmMethod::kQueryFree, block_size, max_page_size, page_count));
  if (block_size != nullptr && max_page_size != nullptr && page_count != nullptr) {
    VTCM_TRACE("%s: avail_block_size: 0x%X,max_page_size: 0x%X,num_pages: 0x%X,result %d", __func__,
               *block_size, *max_page_size, *page_count, 0);
  }
  return OBU_SUCCESS;
}

int ZEB_enable_SRM_debug(int enable) {
  if (!open_for(__func__)) return kCrmUnavailable;
  if (const Status answer = call_manager(VtcmMethod::kSetDebug, enable); answer != OBU_SUCCESS) {
    VTCM_ERROR("%s (%d): failed (%d)", __func__, enable, answer);
    return kQueryRefused;
  }
  VTCM_HIGH("%s: debug_enable = %d", __func__, enable);
  return OBU_SUCCESS;
}

int compute_resource_query_VTCM(uint32_t application, uint32_t* total_size,
                                compute_resource_vtcm_layout* total, uint32_t* free_size,
                                compute_resource_vtcm_layout* free_block) {
  if (!vtcmMgr_zox_init()) return kCrmUnavailable;
  uint32_t size = 0;
  uint32_t start = 0;
  uint32_t own_free_size = 0;
  uint32_t free_start = 0;
  uint32_t partial_tail = 0;
  if (free_block != nullptr && free_size == nullptr) free_size = &own_free_size;
  TRY(call_manager(VtcmMethod::kQueryLayout, application, &size, &start, free_size,
                   free_block != nullptr ? &free_start : nullptr, &partial_tail));

  if (total_size != nullptr) *total_size = size;
  if (total != nullptr && start != 0) describe_vtcm_block(start, size, partial_tail != 0, *total);
  if (free_block != nullptr && free_start != 0) {
    const bool ends_last = free_start + *free_size == start + size;
    describe_vtcm_block(free_start, *free_size, partial_tail != 0 && ends_last, *free_block);
  }
  return OBU_SUCCESS;
}

int compute_resource_check_release_request(uint32_t context) {
  if (!vtcmMgr_zox_init()) return kCrmUnavailable;
  const Status answer = call_manager(VtcmMethod::kIsWanted, context);
  return answer == port::kVtcmNotWanted ? 0 : answer;
}

int compute_resource_update_priority(uint32_t context, uint32_t priority) {
  if (priority == 0) priority = own_priority();
  return vtcmMgr_zox_init() ? call_manager(VtcmMethod::kSetPriority, context, priority) : kCrmUnavailable;
}

int crm_context_update_ceng_handle(uint32_t context, uint32_t handle) {
  if (context == 0) {
    VTCM_ERROR("Invalid parameters: context_id passed was NULL");
    return CRM_EINVALID;
  }
  const Status answer = call_manager(VtcmMethod::kSetEngine, context, handle);
  if (answer != OBU_SUCCESS) {
    VTCM_ERROR("ZEB_compute_res_update_ceng_handle failed for context 0x%X with return value %d", context,
               answer);
    return answer;
  }
  VTCM_TRACE("ZEB_compute_res_update_ceng_handle SUCCESS for context 0x%X", context);
  return OBU_SUCCESS;
}

}  // extern "C"

}  // namespace kandrel
