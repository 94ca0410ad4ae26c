// The signal driver joins a kernel message queue to the two signal channels of the link.

#include "port/drivers/dspsignal.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "host/drivers/devices.h"
#include "host/drivers/link.h"
#include "host/vuro/mq_control.h"
#include "port/vuro.h"

namespace kandrel::host {
namespace {

link::Signals& signals() { return shell_link().control.switchboard().signals; }

std::string queue_name() {
  char name[VURO_MQ_NAME_SIZE];
  std::snprintf(name, sizeof name, port::kDspsignalQueueFormat, vuro_process_get_id());
  return name;
}

void send_to_application(std::span<const uint8_t> message) {
  uint32_t id = link::Signals::kIds;
  if (message.size() == sizeof id) std::memcpy(&id, message.data(), sizeof id);
  if (id < link::Signals::kIds) signals().to_application()[id].ring();
}

class Dspsignal final : public Driver {
 public:
  Dspsignal() {
    std::thread([this] {
      for (;;) signals().receive_in_shell([this](uint32_t id) { queue_.post(id); });
    }).detach();
  }

  int32_t invoke(const Call& /*call*/) override { return OBU_EREFUSED; }

 private:
  KernelQueue queue_{queue_name(), port::kDspsignalLongestMessage, send_to_application};
};

struct EndWatchers {
  std::mutex mutex;
  std::vector<std::pair<vuro_signal_t*, uint32_t>> signals;
};

}  // namespace

Driver& dspsignal_driver() { return instance_of<Dspsignal>(); }

void cancel_waits_for_application() {
  auto& watchers = instance_of<EndWatchers>();
  const std::lock_guard guard(watchers.mutex);
  for (const auto& [signal, bits] : watchers.signals) vuro_signal_set(signal, bits);
}

}  // namespace kandrel::host

void kandrel::port::signal_when_application_ends(vuro_signal_t* signal, uint32_t bits) {
  auto& watchers = host::instance_of<host::EndWatchers>();
  const std::lock_guard guard(watchers.mutex);
  watchers.signals.emplace_back(signal, bits);
}
