// The devices of the host layer.
#pragma once

#include <string_view>

#include "host/drivers/driver.h"

namespace kandrel::host {

struct Device {
  std::string_view name;
  Driver& (*driver)();
  bool starts_when_opened = false;  // and not with its first call
};

// Null when no device has that name.
const Device* find_device(std::string_view name);

// The length of the longest name of a device.
size_t longest_device_name();

Driver& platform_zox_driver();
Driver& procinfo_driver();
Driver& dd_dcvs_driver();
Driver& vtcm_manager_driver();
Driver& cache_lock_driver();
Driver& pmu_driver();
Driver& clock_limit_driver();
Driver& etm_driver();
Driver& qos_driver();
Driver& profile_driver();
Driver& invocation_queue_driver();
Driver& kernel_memory_driver();
Driver& tracer_driver();
Driver& dspsignal_driver();
Driver& read_only_files_driver();

// Tells the invocation-queue driver that no call will come any more.
void application_gone();

// Sets the signals of port::signal_when_application_ends.
void cancel_waits_for_application();

}  // namespace kandrel::host
