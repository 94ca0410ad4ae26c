// Reading the device-configuration store.

#include "platform/base/bounds.h"
#include "platform/exports/platform_zox.h"
#include "platform/exports/src/platform_client.h"
#include "platform/kandrel_heap/heap.h"

namespace kandrel {
namespace {

// False when there is no memory for it.
bool allocate(port::property_value& value, uint64_t size) {
  value.buffer = size <= SIZE_MAX ? __wrap_malloc(static_cast<size_t>(size)) : nullptr;
  return value.buffer != nullptr || size == 0;
}

bool provide_buffer(port::property_value& value) {
  const uint64_t length = value.length;
  switch (value.type) {
    case port::PropertyType::kString:
      return allocate(value, length + 1);
    case port::PropertyType::kBytes:
      return allocate(value, length);
    case port::PropertyType::kWords:
      return allocate(value, length * sizeof(uint32_t));
    default:
      return true;
  }
}

}  // namespace

Status KEBSYS_GetKEBPropertyHandleStr(const char* node, port::property_handle* handle) {
  return platform_call_or(kPlatformFailed, PlatformMethod::kPropertyHandle, node, length_of(node), handle,
                          sizeof(*handle));
}

Status KEBSYS_GetPropertyValue(const port::property_handle* handle, const char* key, uint32_t property_id,
                               port::property_value* value) {
  if (handle == nullptr) return kPlatformFailed;
  TRACE_HIGH("stub prop handle %p%p", pointer_to(handle->words[0]), pointer_to(handle->words[1]));
  if (value == nullptr || !platform_ready()) return kPlatformFailed;

  const auto request = [&](PlatformMethod method) {
    return platform_driver.invoke(method, handle, sizeof(*handle), key, length_of(key), property_id, value);
  };
  if (request(PlatformMethod::kPropertyType) != OBU_SUCCESS) {
    TRACE_HIGH("get property value size error. Requested for %s", key);
    return kPlatformFailed;
  }
  TRACE_HIGH("prop value type: %u len: %u", static_cast<uint32_t>(value->type), value->length);
  return provide_buffer(*value) ? request(PlatformMethod::kPropertyValue) : kPlatformFailed;
}

}  // namespace kandrel
