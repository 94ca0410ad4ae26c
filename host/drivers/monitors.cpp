// The system monitor's drivers. They keep what they are told: nothing is counted, traced or clocked here.

#include "port/drivers/monitors.h"

#include <atomic>
#include <mutex>

#include "host/drivers/devices.h"
#include "host/drivers/resource_control.h"

namespace kandrel::host {
namespace {

using port::kPmuRegisters;

class Pmu final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    const std::lock_guard guard(mutex_);
    switch (static_cast<port::PmuMethod>(call.method())) {
      case port::PmuMethod::kRegister:
        return add_group(call);
      case port::PmuMethod::kDeregister:
        return remove_group(call.word(0));
    }
    return OBU_EREFUSED;
  }

  void count(uint16_t event, uint32_t times) {
    const std::lock_guard guard(mutex_);
    for (Counter& counter : counters_) {
      if (counter.context && counter.event == event) counter.value += times;
    }
  }

  uint32_t read(uint32_t pmu_register) {
    const std::lock_guard guard(mutex_);
    for (size_t index = 0; index < counters_.size(); ++index) {
      if (kPmuRegisters.at(index) == pmu_register) return counters_.at(index).value;
    }
    return 0;
  }

 private:
  struct Counter {
    std::optional<uint32_t> context;
    uint16_t event = 0;
    uint32_t value = 0;
  };

  int32_t add_group(const Call& call) {
    auto group = call.input<port::pmu_registration>(0);
    if (!group || group->event_count == 0 || group->event_count > group->events.size() || call.word(1) == 0) {
      return OBU_EBADARG;
    }
    std::vector<uint8_t> vacant;
    for (size_t index = 0; index < counters_.size(); ++index) {
      if (!counters_.at(index).context) vacant.push_back(index);
    }
    if (vacant.size() < group->event_count) return OBU_ENOMEM;

    // A group's first counter is nobody else's, so its index makes an id.
    const uint32_t context = vacant.front();
    for (size_t event = 0; event < group->event_count; ++event) {
      group->counters.at(event) = vacant[event];
      counters_.at(vacant[event]) = {context, group->events.at(event)};
    }
    call.output(0, *group);
    return call.output(1, context);
  }

  int32_t remove_group(uint32_t context) {
    int32_t result = OBU_ENOTFOUND;
    for (Counter& counter : counters_) {
      if (counter.context != context) continue;
      counter = {};
      result = OBU_SUCCESS;
    }
    return result;
  }

  std::mutex mutex_;
  std::array<Counter, kPmuRegisters.size()> counters_;
};

class ClockLimit final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    switch (static_cast<port::ClockLimitMethod>(call.method())) {
      case port::ClockLimitMethod::kSetCore:
        core_ = call.word(0);
        return OBU_SUCCESS;
      case port::ClockLimitMethod::kSetRud:
        rud_ = call.word(0);
        return OBU_SUCCESS;
      case port::ClockLimitMethod::kQueryCore:
        return call.output(0, core_.load());
      case port::ClockLimitMethod::kQueryRud:
        return call.output(0, rud_.load());
    }
    return OBU_EREFUSED;
  }

 private:
  std::atomic<uint32_t> core_ = 0;
  std::atomic<uint32_t> rud_ = 0;
};

class Etm final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    const auto method = static_cast<port::EtmMethod>(call.method());
    if (method != port::EtmMethod::kEnable && method != port::EtmMethod::kDisable) return OBU_EREFUSED;
    enabled_ = method == port::EtmMethod::kEnable;
    return OBU_SUCCESS;
  }

 private:
  std::atomic<bool> enabled_ = false;
};

// A driver with one method, which sets two words.
template <auto Method>
class Setting final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    if (call.method() != static_cast<uint32_t>(Method)) return OBU_EREFUSED;
    if (call.word_count() != 2) return OBU_EBADARG;
    latest_ = call.two_words(0);
    return OBU_SUCCESS;
  }

 private:
  std::atomic<uint64_t> latest_ = 0;
};

}  // namespace

Driver& pmu_driver() { return instance_of<Pmu>(); }
Driver& clock_limit_driver() { return instance_of<ClockLimit>(); }
Driver& etm_driver() { return instance_of<Etm>(); }
Driver& qos_driver() { return instance_of<Setting<port::QosMethod::kHoldUntil>>(); }
Driver& profile_driver() { return instance_of<Setting<port::ProfileMethod::kProfile>>(); }

void count_pmu_event(uint16_t event, uint32_t times) { instance_of<Pmu>().count(event, times); }

extern "C" uint32_t vuro_pmu_get(uint32_t pmu_register) { return instance_of<Pmu>().read(pmu_register); }

}  // namespace kandrel::host
