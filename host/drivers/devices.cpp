#include "host/drivers/devices.h"

#include <algorithm>

#include "port/drivers/cache_lock.h"
#include "port/drivers/dd_dcvs.h"
#include "port/drivers/dspsignal.h"
#include "port/drivers/invocation_queue.h"
#include "port/drivers/kernel_memory.h"
#include "port/drivers/monitors.h"
#include "port/drivers/platform.h"
#include "port/drivers/procinfo.h"
#include "port/drivers/read_only_files.h"
#include "port/drivers/tracer.h"
#include "port/drivers/vtcm_manager.h"

namespace kandrel::host {
namespace {

constexpr Device kDevices[] = {
    {port::kPlatformDevice, platform_zox_driver},
    {port::kProcinfoDevice, procinfo_driver},
    {port::kDdDcvsDevice, dd_dcvs_driver},
    {port::kVtcmManagerDevice, vtcm_manager_driver},
    {port::kCacheLockDevice, cache_lock_driver},
    {port::kPmuDevice, pmu_driver},
    {port::kClockLimitDevice, clock_limit_driver},
    {port::kEtmDevice, etm_driver},
    {port::kQosDevice, qos_driver},
    {port::kProfileDevice, profile_driver},
    {kInvocationQueueDevice, invocation_queue_driver},
    {kKernelMemoryDevice, kernel_memory_driver},
    {kTracerDevice, tracer_driver},
    {.name = port::kDspsignalDevice, .driver = dspsignal_driver, .starts_when_opened = true},
    {port::kReadOnlyFilesDevice, read_only_files_driver},
};

}  // namespace

const Device* find_device(std::string_view name) {
  for (const Device& device : kDevices) {
    if (device.name == name) return &device;
  }
  return nullptr;
}

size_t longest_device_name() {
  size_t longest = 0;
  for (const Device& device : kDevices) longest = std::max(longest, device.name.size());
  return longest;
}

}  // namespace kandrel::host
