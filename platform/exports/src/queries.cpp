// The entries that are one request to the platform driver, or little more.

#include "platform/base/bounds.h"
#include "platform/exports/platform_zox.h"
#include "platform/exports/src/platform_client.h"
#include "platform/kandrel_heap/heap.h"

namespace kandrel {
namespace {

// Without a driver every bit of the narrow answer is set.
template <typename Narrow, typename... Arguments>
Narrow narrow_answer(PlatformMethod method, Arguments... arguments) {
  return static_cast<Narrow>(platform_call_or(kPlatformFailed, method, arguments...));
}

Status read_cpu_capabilities(uint64_t* caps) {
  REQUIRE(caps != nullptr, OBU_EBADARG);
  uint64_t answer = 0;
  TRY(platform_driver.invoke(PlatformMethod::kCpuCapabilities, &answer));
  *caps = answer;
  return OBU_SUCCESS;
}

}  // namespace

uint32_t ZEB_KebChipInfo_ChipFamily() { return platform_call(PlatformMethod::kChipFamily); }
uint32_t SecHWIO_GetSerialNumber() { return platform_call(PlatformMethod::kSerialNumber); }
uint32_t SecHWIO_GetOEMID() { return narrow_answer<uint16_t>(PlatformMethod::kOemId); }
uint32_t SecHWIO_GetChipID() { return narrow_answer<uint16_t>(PlatformMethod::kChipId); }

Status kandrel_get_process_attrs(uint32_t* attrs) {
  return platform_call(PlatformMethod::kProcessAttributes, attrs);
}

Status kandrel_get_thread_max_num(uint32_t* count) {
  return platform_call(PlatformMethod::kMaxThreads, count);
}

Status kandrel_get_mcdm_caps(uint32_t* caps) { return platform_call(PlatformMethod::kMultiDomainCaps, caps); }

Status kandrel_get_process_tg_config(port::thread_group_config* config) {
  return platform_call(PlatformMethod::kThreadGroups, config);
}

Status kandrel_get_process_config(uint64_t* address, uint32_t* size) {
  return platform_call(PlatformMethod::kProcessConfig, address, size);
}

Status kandrel_get_timeline_config(uint64_t* address, uint32_t* size) {
  return platform_call(PlatformMethod::kTimelineConfig, address, size);
}

Status kandrel_dsp_get_cpu_capabilities(uint64_t* caps) {
  if (!platform_ready()) return OBU_EPLATFORM;
  return LOG_IF_FAILED(read_cpu_capabilities(caps), "Error 0x%x: %s failed to get cpu capabilities",
                       __func__);
}

Status kandrel_get_process_name(uint32_t process_id, char* name, uint32_t* image_size) {
  return platform_call(PlatformMethod::kProcessName, process_id, name, image_size);
}

Status platform_get_mdctx_logical_id(uint64_t context, uint32_t* id) {
  return platform_call_or(OBU_ENODRIVER, PlatformMethod::kLogicalId, context, id);
}

Status kandrel_set_rtld_debug_addr(const void* record) {
  return platform_call(PlatformMethod::kRtldDebugRecord, record);
}

extern "C" int ZEB_power_get_max_speed(uint32_t* core_hz, uint32_t* bus_hz) {
  return platform_call(PlatformMethod::kMaxSpeed, core_hz, bus_hz);
}

extern "C" uint8_t wix_query_by_name(const char* name, uint32_t query, wix_query_result* result) {
  return narrow_answer<uint8_t>(PlatformMethod::kResourceQuery, name, length_of(name), query, result,
                                sizeof(*result));
}

extern "C" int ZEB_get_dsp_domain() { return platform_call(PlatformMethod::kDspDomain); }

extern "C" int ZEB_get_thread_priority_ceiling() {
  if (!platform_ready()) return OBU_EPLATFORM;
  uint32_t ceiling = 0;
  const Status status = platform_call_logged(__func__, PlatformMethod::kPriorityCeiling, &ceiling);
  return status == OBU_SUCCESS ? static_cast<int>(ceiling) : kPlatformFailed;
}

extern "C" int ZEB_timer_sleep(uint64_t duration_us) {
  return platform_call(PlatformMethod::kSleep, static_cast<uint32_t>(duration_us));
}

extern "C" int ZEB_get_process_list(uint32_t* count, process_list_record** records) {
  if (!platform_ready()) return OBU_EPLATFORM;
  if (count == nullptr || records == nullptr) return OBU_EBADARG;

  *count = 0;
  const int32_t listed = platform_driver.invoke(PlatformMethod::kProcessCount);
  if (listed < 0) return OBU_ESIZE;
  if (listed == 0) return OBU_SUCCESS;

  const auto size = checked_multiply<size_t>(listed, sizeof(process_list_record));
  void* resized = size ? __wrap_realloc(*records, *size) : nullptr;
  if (resized == nullptr) return OBU_ENOMEM;
  *records = static_cast<process_list_record*>(resized);
  *count = listed;
  return platform_driver.invoke(PlatformMethod::kProcessList, *records, *count);
}

}  // namespace kandrel
