#include "host/start/from_application.h"

#include <kandrel/log.h>

#include <sstream>
#include <stdexcept>

#include "host/drivers/address_space.h"
#include "host/drivers/devices.h"
#include "host/drivers/dispatch.h"
#include "host/drivers/link.h"
#include "host/link/launch_limits.h"
#include "host/vuro/process_control.h"
#include "host/vuro/thread_control.h"

namespace kandrel::host {
namespace {

void check_fields(const link::DropMappings& drop) {
  if (drop.fd >= kNoFd) return;
  throw std::runtime_error("a drop names fd " + std::to_string(drop.fd) + ", which is neither an fd nor -1");
}

void check_fields(const DriverFault& fault) {
  if (fault.device.size() <= longest_device_name()) return;
  throw std::runtime_error("a driver fault names a device of " + std::to_string(fault.device.size()) +
                           " bytes, longer than any device's name (" + std::to_string(longest_device_name()) +
                           ")");
}

void check_fields(link::RefuseThread refusal) {
  if (refusal.skip >= 0 && refusal.skip <= kMostThreadsSkipped) return;
  throw std::runtime_error("a refusal of a thread cannot let " + std::to_string(refusal.skip) +
                           " creations pass");
}

// Every field of the others is in range.
void check_fields(const auto& /*request*/) {}

link::Request checked_request(std::span<const uint8_t> message) {
  if (message.size() > link::Socket::kMaxMessage) {
    throw std::runtime_error("a message of the link is longer than any that can be sent");
  }
  auto request = link::decode<link::Request>(message);
  std::visit([](const auto& chosen) { check_fields(chosen); }, request);
  return request;
}

void check_faults(const std::vector<DriverFault>& faults) {
  if (faults.size() > kMostFaults) {
    throw std::runtime_error("they hold " + std::to_string(faults.size()) + " driver faults, and at most " +
                             std::to_string(kMostFaults) + " can wait");
  }
  for (const DriverFault& fault : faults) check_fields(fault);
}

void log_refusal(const std::string& why) {
  std::ostringstream text;
  text << "refused a request of the application (0x" << std::hex << static_cast<uint32_t>(OBU_EBADARG)
       << "): " << why;
  report(LogLine{.level = ZEB_LOG_ERROR, .file = __FILE__, .line = __LINE__, .text = text.str()});
}

}  // namespace

LaunchSettings read_settings(std::span<const uint8_t> bytes) {
  try {
    LaunchSettings settings = link::decode<LaunchSettings>(bytes);
    if (const auto why = link::unusable_field(settings)) throw std::runtime_error(*why);
    check_faults(settings.faults);
    return settings;
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("the launch settings cannot be read: ") + error.what());
  }
}

std::optional<link::Request> read_request(std::span<const uint8_t> message) {
  try {
    return checked_request(message);
  } catch (const std::exception& error) {
    log_refusal(error.what());
    return std::nullopt;
  }
}

int32_t carry_out(const link::Request& request) {
  int32_t result = OBU_SUCCESS;
  std::visit(link::Match{[&](const link::DropMappings& gone) { result = address_space().drop(gone); },
                         [&](const DriverFault& fault) {
                           if (inject_fault(fault)) return;
                           log_refusal(std::to_string(kMostFaults) + " driver faults wait already");
                           result = OBU_EBADARG;
                         },
                         [](link::ClearFaults) { clear_faults(); },
                         [](link::RefuseThread refusal) { refuse_next_thread(refusal.skip); },
                         [](link::AnnounceDebugger) { announce_debugger(); }},
             request);
  return result;
}

}  // namespace kandrel::host
