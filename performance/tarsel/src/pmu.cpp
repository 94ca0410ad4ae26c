// Performance counters, in groups and one by one. The tables have no lock: callers take turns.
#include <algorithm>
#include <span>

#include "platform/base/status.h"
#include "platform/zox_portal/driver_call.h"
#include "port/drivers/monitors.h"

namespace kandrel {
namespace {

using port::kPmuRegisters;
using port::pmu_registration;
using port::PmuMethod;

constexpr Status kFailed = -1;
constexpr Status kRefused = -4;

struct SingleEvent {
  uint16_t event;
  int32_t context;
  uint32_t references;
};

constinit LazyDevice driver(port::kPmuDevice);
// Indexed by the context number that the driver hands out at registration.
constinit std::array<pmu_registration, port::kPmuContexts> pmu_ctx_map{};
constinit std::array<SingleEvent, kPmuRegisters.size()> pmu_event_config{};  // by counter

// The cast turns a negative context into a very large number, so one comparison rejects both ends:
// -1 becomes 4294967295.
bool is_context(int32_t context) { return static_cast<uint32_t>(context) < pmu_ctx_map.size(); }

bool has_counters(const pmu_registration& record) {
  // This has to come first, since first() requires a count no larger than the array.
  if (record.event_count > record.counters.size()) return false;
  const auto given = std::span(record.counters).first(record.event_count);
  return std::all_of(given.begin(), given.end(), [](uint8_t index) { return index < kPmuRegisters.size(); });
}

uint32_t read_counter(size_t index) { return vuro_pmu_get(kPmuRegisters[index]); }

SingleEvent* find_event(uint16_t event) {
  for (SingleEvent& entry : pmu_event_config) {
    // A free slot is zeroed or keeps its old event number, so the reference count decides whether
    // an entry is live.
    if (entry.event == event && entry.references != 0) return &entry;
  }
  return nullptr;
}

}  // namespace

extern "C" {

int __ZEB_register_pmu_group(ZEB_pmu_group* group) {
  if (!driver.open()) {
    LOG_ERROR("ZEB_register_pmu: driver open failed");
    return kFailed;
  }
  if (group == nullptr || group->event_count > ZEB_PMU_GROUP_SIZE) return kRefused;
  pmu_registration record{.events = std::to_array(group->events), .event_count = group->event_count};
  int32_t context = -1;
  if (driver.invoke(PmuMethod::kRegister, &record, &context) != OBU_SUCCESS || context < 0) return kRefused;
  // The driver has already accepted the group at this point, so the registration is undone before
  // refusing. Storing only checked records lets the read functions index kPmuRegisters without
  // testing again.
  if (!is_context(context) || !has_counters(record)) {
    driver.invoke(PmuMethod::kDeregister, context);
    return kRefused;
  }
  pmu_ctx_map[context] = record;
  group->context = context;
  return OBU_SUCCESS;
}

int __ZEB_deregister_pmu_group(int32_t context) {
  if (!is_context(context)) return kFailed;
  if (!driver.open()) {
    LOG_ERROR("ZEB_deregister_pmu: driver open failed");
    return kFailed;
  }
  pmu_ctx_map[context] = {};
  return driver.invoke(PmuMethod::kDeregister, context);
}

int __ZEB_read_pmu_group(ZEB_pmu_group* group) {
  if (group == nullptr || !is_context(group->context) || group->event_count > ZEB_PMU_GROUP_SIZE) {
    return kFailed;
  }
  const pmu_registration& record = pmu_ctx_map[group->context];
  // The stored record decides how many values are written, not the caller's event_count. After
  // deregistration the record is empty, so the read succeeds and leaves the values untouched.
  for (size_t event = 0; event < record.event_count; ++event) {
    group->values[event] = read_counter(record.counters[event]);
  }
  return OBU_SUCCESS;
}

int __ZEB_register_pmu_event(uint16_t event) {
  // A repeated event shares its counter: after two registrations, the first deregistration only
  // lowers the count to 1 and the second frees the group.
  if (SingleEvent* entry = find_event(event)) {
    ++entry->references;
    return OBU_SUCCESS;
  }
  ZEB_pmu_group group{.event_count = 1, .events = {event}};
  if (__ZEB_register_pmu_group(&group) != OBU_SUCCESS) return kFailed;
  // The slot is chosen by the counter the driver assigned, which is why __ZEB_read_pmu_event can
  // recover the counter index from the entry's position alone.
  pmu_event_config[pmu_ctx_map[group.context].counters[0]] = {event, group.context, 1};
  return OBU_SUCCESS;
}

int __ZEB_deregister_pmu_event(uint16_t event) {
  SingleEvent* entry = find_event(event);
  if (entry == nullptr) return kFailed;
  if (--entry->references == 0) __ZEB_deregister_pmu_group(entry->context);
  return OBU_SUCCESS;
}

uint32_t __ZEB_read_pmu_event(uint16_t event) {
  const SingleEvent* entry = find_event(event);
  return entry != nullptr ? read_counter(entry - pmu_event_config.data()) : ZEB_PMU_NO_VALUE;
}

}  // extern "C"

}  // namespace kandrel
