// The typed calls of the shell's built-in interfaces.

#include <algorithm>

#include "host/apps/builtin_methods.h"
#include "host/apps/shell.h"

namespace kandrel::apps {

Interface Shell::current_process() const { return at(current_process::kHandle); }

std::string Shell::version() const {
  std::array<char, 256> version{};
  open(rpcversion::kUri).call(rpcversion::kGet, out(version)).check("reading the version");
  version.back() = '\0';
  return version.data();
}

DeviceNumbers Shell::device_numbers() const {
  DeviceNumbers device;
  open(rpcversion::kUri)
      .call(rpcversion::kGetSerialAndOemId, out(device.serial_number), out(device.oem_id))
      .check("reading the device's numbers");
  return device;
}

uint32_t Shell::address_space_id() const {
  uint32_t id = 0;
  current_process().call(current_process::kGetAsid, out(id)).check("reading the address-space id");
  return id;
}

std::vector<Counter> Shell::counters() const {
  const Interface service = at(perf::kHandle);
  std::string names;
  uint32_t length = 0;
  uint32_t count = 0;
  do {
    names.resize(length);
    service.call(perf::kGetKeys, out(names), out(length), out(count)).check("listing the counters");
  } while (length > names.size());

  std::vector<uint64_t> values(count);
  service.call(perf::kGetMicroseconds, out(values)).check("reading the counters");
  std::vector<Counter> all;
  for (size_t start = 0; all.size() < count && start < names.size(); start += all.back().name.size() + 1) {
    all.push_back({&names[start], values[all.size()]});
  }
  return all;
}

Result Shell::enable_counter(std::string_view name) const {
  const auto all = counters();
  const auto found =
      std::find_if(all.begin(), all.end(), [&](const Counter& each) { return each.name == name; });
  if (found == all.end()) return OBU_ENOTFOUND;
  return at(perf::kHandle).call(perf::kEnable, static_cast<uint32_t>(found - all.begin()));
}

// A sequence of strings travels as its lengths, and then a buffer for each string.
Result Shell::set_logging(uint32_t level_mask, const std::vector<std::string>& files) const {
  const uint32_t scalars[] = {level_mask, static_cast<uint32_t>(files.size())};
  std::vector<uint32_t> lengths(files.size());
  std::vector<Argument> buffers = {in(scalars), in(lengths)};
  for (size_t index = 0; index < files.size(); ++index) {
    buffers.push_back(text(files[index]));
    lengths[index] = buffers.back().size;
  }
  return current_process().invoke(current_process::kSetLoggingParams, buffers);
}

Result Shell::set_thread_defaults(uint32_t priority, uint32_t stack_size) const {
  return at(remotectl::kHandle)
      .call(remotectl::kSetParam, remotectl::kThreadDefaults, in(std::array{priority, stack_size}));
}

Result Shell::set_adaptive_qos(bool on) const {
  return at(remotectl::kHandle)
      .call(remotectl::kSetParam, remotectl::kAdaptiveQos,
            in(std::array{on ? remotectl::kAdaptiveQosOn : 0}));
}

Result Shell::set_qos_latency(uint32_t microseconds) const {
  return current_process().call(current_process::kSetQos, microseconds);
}

Result Shell::set_poll_mode(bool on, uint32_t timeout_microseconds) const {
  return current_process().call(current_process::kPollMode, uint32_t{on}, timeout_microseconds);
}

Result Shell::set_panic_codes(const std::vector<uint32_t>& codes) const {
  return current_process().call(current_process::kPanicCodes, in(codes));
}

Result Shell::enable_notifications() const {
  return current_process().call(current_process::kEnableNotifications);
}
Result Shell::end_dispatcher_thread() const { return current_process().call(current_process::kThreadExit); }
Result Shell::request_exit() const { return current_process().call(current_process::kExit); }

Result Shell::request_crash(const std::string& reason) const {
  if (reason.empty()) return current_process().call(current_process::kException);
  return current_process().call(current_process::kExceptionWithReason, reason);
}

}  // namespace kandrel::apps
