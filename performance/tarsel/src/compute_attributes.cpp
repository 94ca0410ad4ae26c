// The calls that fill and read an attribute record.
#include <algorithm>

#include "performance/tarsel/src/vtcm_manager.h"
#include "platform/base/bounds.h"

namespace kandrel {
namespace {

constexpr Status kMisaligned = 1;
constexpr uint32_t kCapabilities = 0xE000001A;

template <typename Field>
Status store(compute_resource_attr* attr, Field compute_resource_attr::*field,
             std::type_identity_t<Field> value) {
  if (attr == nullptr) return kCrmUnavailable;
  attr->*field = value;
  return OBU_SUCCESS;
}

}  // namespace

extern "C" {

int compute_resource_attr_init(compute_resource_attr* attr) {
  if (attr == nullptr) return kCrmUnavailable;
  *attr = {.version = CRM_ATTR_VERSION_BASIC, .clear_on_release = 1};
  return OBU_SUCCESS;
}

int compute_resource_attr_init_v2(compute_resource_attr_extended* attr, uint64_t version) {
  if (attr == nullptr) return kCrmUnavailable;
  *attr = {.basic = {.version = static_cast<uint16_t>(version), .clear_on_release = 1}};
  return OBU_SUCCESS;
}

int compute_resource_attr_set_serialize(compute_resource_attr* attr, uint8_t serialize) {
  return store(attr, &compute_resource_attr::serialize, serialize);
}

int compute_resource_attr_set_rud_param(compute_resource_attr* attr, uint8_t wanted) {
  return store(attr, &compute_resource_attr::rud, wanted);
}

int compute_resource_attr_set_vtcm_param(compute_resource_attr* attr, uint32_t size, uint8_t single_page) {
  TRY(store(attr, &compute_resource_attr::vtcm_size, size));
  attr->single_page = single_page;
  return OBU_SUCCESS;
}

int compute_resource_attr_set_vtcm_param_v2(compute_resource_attr* attr, uint32_t size,
                                            uint32_t min_page_size, uint32_t min_size) {
  TRY(store(attr, &compute_resource_attr::vtcm_size, size));
  attr->min_page_size = min_page_size;
  attr->min_size = min_size;
  return OBU_SUCCESS;
}

int compute_resource_attr_set_app_type(compute_resource_attr* attr, uint32_t type) {
  return type > UINT8_MAX ? kCrmUnavailable : store(attr, &compute_resource_attr::app_type, type);
}

int compute_resource_attr_set_cache_mode(compute_resource_attr* attr, uint8_t cached) {
  return store(attr, &compute_resource_attr::cache_mode, cached);
}

int compute_resource_attr_set_release_callback(compute_resource_attr* attr,
                                               compute_resource_release_callback callback,
                                               void* client_context) {
  if (attr == nullptr || !vtcmMgr_zox_init()) return kCrmUnavailable;
  if (!callback_thread_runs()) {
    crash_if_debugging("in opening callback message queue");
    return kCrmUnavailable;
  }
  attr->release_callback = callback;
  attr->client_context = client_context;
  return OBU_SUCCESS;
}

int crm_attr_set_vtcm_backup(compute_resource_attr* attr, void* buffer, uint32_t size) {
  if (attr == nullptr) return kCrmUnavailable;
  if (buffer != nullptr && !is_aligned(address_of(buffer) | size, CRM_BACKUP_ALIGNMENT)) return kMisaligned;
  attr->backup_buffer = buffer;
  attr->backup_size = size;
  return OBU_SUCCESS;
}

int crm_attr_set_vtcm_clear_on_release(compute_resource_attr* attr, uint32_t clear) {
  return store(attr, &compute_resource_attr::clear_on_release, clear != 0 ? 1 : 0);
}

int crm_attr_set_ceng_handle(compute_resource_attr* attr, uint32_t handle) {
  if (attr != nullptr && attr->version <= CRM_ATTR_VERSION_BASIC) return OBU_EMODVER;
  return store(attr, &compute_resource_attr::ceng_handle, handle);
}

void* compute_resource_attr_get_vtcm_ptr(const compute_resource_attr* attr) {
  return attr != nullptr ? attr->granted_address : nullptr;
}

int compute_resource_attr_get_vtcm_ptr_v2(const compute_resource_attr* attr, void** address, uint32_t* size) {
  if (attr == nullptr) return kCrmUnavailable;
  if (address != nullptr) *address = attr->granted_address;
  if (size != nullptr) *size = attr->granted_size;
  return OBU_SUCCESS;
}

int crm_set_profiling2(uint32_t /*unused*/, compute_resource_attr* attr, void* buffer, uint32_t record_size,
                       uint32_t count, uint32_t selector) {
  if (attr == nullptr || buffer == nullptr || record_size > sizeof(crm_profiling_record) ||
      attr->version <= CRM_ATTR_VERSION_BASIC) {
    return kCrmUnavailable;
  }
  const uint64_t whole_records = uint64_t{record_size} * count / sizeof(crm_profiling_record);
  attr->profiling_buffer = buffer;
  attr->profiling_count = std::min<uint64_t>(whole_records, UINT16_MAX);
  attr->profiling_selector = selector != 0 ? 1 : 0;
  return OBU_SUCCESS;
}

int crm_query_capability(uint32_t query, uint32_t* mask) {
  if (query != CRM_QUERY_CAPABILITIES || mask == nullptr) return kCrmUnavailable;
  *mask = kCapabilities;
  return OBU_SUCCESS;
}

int crm_attr_set_threads(compute_resource_attr* attr, const uint32_t* /*threads*/, uint32_t /*count*/) {
  return attr != nullptr ? OBU_SUCCESS : kCrmUnavailable;
}

int crm_cached_set_threads(uint32_t /*context*/, const uint32_t* /*threads*/, uint32_t /*count*/) {
  return OBU_SUCCESS;
}

}  // extern "C"

}  // namespace kandrel
