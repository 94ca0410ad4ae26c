// The platform driver: its table of methods, and what it knows of the device and the process.

#include "port/drivers/platform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "host/drivers/address_space.h"
#include "host/drivers/devices.h"
#include "host/drivers/platform_control.h"
#include "host/drivers/platform_services.h"
#include "port/vuro.h"

// From the linker.
extern "C" const char __executable_start[], _end[];

namespace kandrel::host {
namespace {

using port::PlatformMethod;

constinit std::span<uint8_t> timeline;

// The shell takes a serial number of 0 for none at all.
uint32_t serial_number() {
  const uint32_t chosen = settings().device.serial_number;
  return chosen != 0 ? chosen : DeviceIdentity{}.serial_number;
}

int32_t describe_buffer(const Call& call, std::span<const uint8_t> buffer) {
  const uint64_t address = buffer.empty() ? 0 : reinterpret_cast<uintptr_t>(buffer.data());
  if (call.word(1) == 0) return OBU_EBADARG;
  call.output<uint32_t>(1, buffer.size());
  return call.output(0, address);
}

port::thread_group_config thread_groups() {
  constexpr uint32_t kSystemUnsignedAttribute = 1U << 17;
  return {settings().thread_groups, (settings().attributes & kSystemUnsignedAttribute) != 0};
}

// This process comes first.
std::vector<process_list_record> processes() {
  const LaunchSettings& launch = settings();
  const std::string announced = announced_process_name();
  std::vector<ListedProcess> listed = {{announced.empty() ? launch.process_name : announced,
                                        static_cast<uint32_t>(vuro_process_get_id()),
                                        launch.application_pid}};
  listed.insert(listed.end(), launch.other_processes.begin(), launch.other_processes.end());

  std::vector<process_list_record> records;
  for (const ListedProcess& process : listed) {
    auto& record =
        records.emplace_back(process_list_record{.asid = process.id, .hlos_pid = process.application_pid});
    process.name.copy(record.name, sizeof(record.name) - 1);
  }
  return records;
}

int32_t list_processes(const Call& call) {
  const auto records = processes();
  auto* target = call.pointer<process_list_record>(0);
  if (target == nullptr || call.word(1) > records.size()) return OBU_EBADARG;
  std::copy_n(records.begin(), call.word(1), target);
  return OBU_SUCCESS;
}

int32_t name_process(const Call& call) {
  if (call.signed_word(0) != vuro_process_get_id()) return OBU_ENOTFOUND;
  if (call.word(1) == 0) return OBU_EBADARG;
  call.output(1, processes().front().name);
  return call.output<uint32_t>(
      2, reinterpret_cast<uintptr_t>(_end) - reinterpret_cast<uintptr_t>(__executable_start));
}

class Platform final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    const LaunchSettings& launch = settings();
    // clang-format off
    switch (static_cast<PlatformMethod>(call.method())) {
      case PlatformMethod::kChipFamily:        return launch.device.chip_family;
      case PlatformMethod::kSerialNumber:      return serial_number();
      case PlatformMethod::kOemId:             return launch.device.oem_id;
      case PlatformMethod::kChipId:            return launch.device.chip_id;
      case PlatformMethod::kDspDomain:         return launch.device.domain;
      case PlatformMethod::kCpuCapabilities:   return call.output(0, launch.cpu_capabilities);
      case PlatformMethod::kMultiDomainCaps:   return call.output(0, launch.multi_domain_caps);
      case PlatformMethod::kLogicalId:         return give_logical_id(call);

      case PlatformMethod::kProcessAttributes: return call.output(0, launch.attributes);
      case PlatformMethod::kPriorityCeiling:   return call.output(0, launch.priority_ceiling);
      case PlatformMethod::kMaxThreads:        return call.output(0, launch.max_threads);
      case PlatformMethod::kThreadGroups:      return call.output(0, thread_groups());
      case PlatformMethod::kProcessConfig:     return describe_buffer(call, launch.shared_buffer);
      case PlatformMethod::kTimelineConfig:    return describe_buffer(call, timeline);
      case PlatformMethod::kProcessName:       return name_process(call);
      case PlatformMethod::kProcessCount:      return processes().size();
      case PlatformMethod::kProcessList:       return list_processes(call);
      case PlatformMethod::kRtldDebugRecord:   return keep_debug_record(call);
      case PlatformMethod::kSleep:             return vuro_timer_sleep(call.word(0));

      case PlatformMethod::kPowerRequest:      return cast_vote(call);
      case PlatformMethod::kReleaseVotes:      return release_votes(call);
      case PlatformMethod::kPowerQuery:        return query_power(call);
      case PlatformMethod::kMaxSpeed:          return query_max_speed(call);
      case PlatformMethod::kResourceQuery:     return query_resource(call);

      case PlatformMethod::kPropertyHandle:    return open_property_node(call);
      case PlatformMethod::kPropertyType:      return describe_property(call);
      case PlatformMethod::kPropertyValue:     return read_property(call);

      case PlatformMethod::kDiagLine:          return take_diag_line(call);
      case PlatformMethod::kCrashSignature:    return take_crash_signature(call);
      case PlatformMethod::kCrashInfo:         return take_crash_info(call);
      case PlatformMethod::kStateLog:          return take_state_log(call);
      case PlatformMethod::kTraceNotice:       return take_trace_notice(call);
      case PlatformMethod::kDebugPacket:       return take_debug_packet(call);

      case PlatformMethod::kValidateMapping:   return validate_mapping(call);
      case PlatformMethod::kReleaseRange:      return release_range(call);

      case PlatformMethod::kPreloadState:      return describe_preload_list(call);
      case PlatformMethod::kPreloadList:       return list_preloaded(call);
      case PlatformMethod::kMapPreloaded:      return map_preloaded(call);
      case PlatformMethod::kUnmapSharedImage:  return unmap_preloaded(call);

      default:                                 return OBU_EREFUSED;
    }
    // clang-format on
  }

 private:
  // Contexts are numbered as they appear.
  int32_t give_logical_id(const Call& call) {
    if (call.two_words(0) == 0) return OBU_EBADARG;
    const std::lock_guard guard(mutex_);
    return call.output(2, logical_ids_.try_emplace(call.two_words(0), logical_ids_.size()).first->second);
  }

  int32_t keep_debug_record(const Call& call) {
    if (call.word(0) == 0) return OBU_EBADARG;
    rtld_debug_record_ = call.pointer<const void>(0);
    return OBU_SUCCESS;
  }

  std::mutex mutex_;
  std::map<uint64_t, uint32_t> logical_ids_;
  std::atomic<const void*> rtld_debug_record_ = nullptr;  // for whoever reads a dump
};

}  // namespace

Driver& platform_zox_driver() { return instance_of<Platform>(); }

void set_timeline_buffer(std::span<uint8_t> ring) { timeline = ring; }

}  // namespace kandrel::host
