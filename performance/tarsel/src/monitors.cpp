// The system monitor's one-call services: profile, user trace, quality of service and clock limits.
#include "port/drivers/monitors.h"

#include "platform/base/status.h"
#include "platform/zox_portal/driver_call.h"

namespace kandrel {
namespace {

using port::ClockLimitMethod;
using port::EtmMethod;

constexpr Status kNoDriver = -1;
constexpr uint32_t kTicksPerMillisecond = VURO_SYSCLOCK_HZ / 1000;

constinit LazyDevice etm(port::kEtmDevice);
constinit LazyDevice qos(port::kQosDevice);
constinit LazyDevice clock_limit(port::kClockLimitDevice);
// Held in ticks, and atomic because it is set and read without a lock.
constinit std::atomic<uint32_t> qos_window = 10 * kTicksPerMillisecond;

// Unlike the others, this driver is asked again only after an answer of 0.
int32_t profile_handle() {
  // The lock lets simultaneous first callers open the driver once and share the handle.
  static constinit Mutex opening;
  static constinit int32_t handle = 0;
  const std::lock_guard guard(opening);
  if (handle == 0) handle = zox_open_unrecorded(port::kProfileDevice);
  return handle;
}

Status call_etm(EtmMethod method) { return etm.open() ? etm.invoke(method) : kNoDriver; }

// Word is a plain value for the set calls and a pointer for the queries, so one helper serves
// both.
template <typename Word>
Status call_clock_limit(ClockLimitMethod method, Word word) {
  return clock_limit.open() ? clock_limit.invoke(method, word) : OBU_EMALFORMED;
}

}  // namespace

extern "C" {

int HP_profile(uint32_t first, uint32_t second) {
  const int32_t handle = profile_handle();
  // Without a handle nothing is sent, yet the call reports success, so callers can't tell from the
  // result that profiling is absent.
  return handle != 0 ? zox_invoke(handle, port::ProfileMethod::kProfile, first, second) : OBU_SUCCESS;
}

int __ZEB_user_etm_enable() { return call_etm(EtmMethod::kEnable); }
int __ZEB_user_etm_disable() { return call_etm(EtmMethod::kDisable); }

int tarsel_rm_set_qos_duration(uint32_t milliseconds) {
  // Affects only later calls of tarsel_rm_set_qos; an end time already sent stays as it was.
  qos_window = milliseconds * kTicksPerMillisecond;
  return OBU_SUCCESS;
}

int tarsel_rm_set_qos() {
  if (!qos.open()) {
    LOG_ERROR("ZOX open failed in set QoS request, return value: %d", kNoDriver);
    return kNoDriver;
  }
  // The driver gets an absolute end time, not a duration. At tick 1000000, with 19200 ticks per
  // millisecond and the initial 10 ms window, it is 1192000.
  return qos.invoke(port::QosMethod::kHoldUntil, vuro_sysclock_get_hw_ticks() + qos_window);
}

int __ZEB_core_clock_limit_set(uint32_t limit) { return call_clock_limit(ClockLimitMethod::kSetCore, limit); }
int __ZEB_rud_clock_limit_set(uint32_t limit) { return call_clock_limit(ClockLimitMethod::kSetRud, limit); }

int __ZEB_core_clock_limit_query(uint32_t* limit) {
  return call_clock_limit(ClockLimitMethod::kQueryCore, limit);
}

int __ZEB_rud_clock_limit_query(uint32_t* limit) {
  return call_clock_limit(ClockLimitMethod::kQueryRud, limit);
}

}  // extern "C"

}  // namespace kandrel
