// What the application and hosted code can set or ask about the process.
#include "platform/exports/diagnostics.h"
#include "platform/kandrel_process/process.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/uprocess.h"
#include "platform/mod_table/mod_table.h"
#include "platform/rtld/dl.h"

namespace kandrel {
namespace {

constexpr uint32_t kStateLogSize = 64 * kKiB;

bool process_exists(const char* caller) {
  if (gproc == nullptr) LOG_ERROR("Error: %s: User process does not exist", caller);
  return gproc != nullptr;
}

uint32_t permitted_priority(const uprocess& process, uint32_t priority) {
  if (priority >= process.priority_ceiling) return priority;
  LOG_ERROR(
      "Warning: %s: requested priority %u is higher than ceiling priority %u of %s. Priority will be "
      "capped\n",
      "ZEB_set_thread_params", priority, process.priority_ceiling, process.name);
  return process.priority_ceiling;
}

}  // namespace

Status ZEB_set_thread_params(uint32_t stack_size, uint32_t priority) {
  if (gproc == nullptr) {
    return FAIL_LOGGED(OBU_ETHREADPARAMS, "Error 0x%x: %s failed for stack size %u, priority %u\n", __func__,
                       stack_size, priority);
  }
  // Without a ceiling from the platform there is no telling what the process may use.
  const bool sets_priority =
      priority != VURO_PRIORITY_DEFAULT && gproc->priority_ceiling <= VURO_PRIORITY_LEAST_URGENT;
  if (sets_priority) priority = permitted_priority(*gproc, priority);

  std::unique_lock lock(gproc->mutex);
  if (stack_size != kDefaultStackSize) gproc->thread_defaults.stack_size = stack_size;
  if (sets_priority) gproc->thread_defaults.priority = priority;
  const ThreadDefaults defaults = gproc->thread_defaults;
  lock.unlock();
  LOG_HIGH("%s: Using thread stack size %u and priority %u for %s", __func__, defaults.stack_size,
           defaults.priority, gproc->name);
  return OBU_SUCCESS;
}

void ZEB_proc_adaptive_qos(int32_t mode) {
  if (!process_exists(__func__)) return;
  if (is_adaptive_qos_supported() != OBU_SUCCESS) {
    LOG_HIGH("Adaptive QoS not supported on this target");
    return;
  }
  switch (mode) {
    case kQosEveryMethod:
      module_register_notify(rpctrace_notify_mod_open, rpctrace_notify_mod_close,
                             rpctrace_notify_method_start, rpctrace_notify_method_end);
      LOG_HIGH("%s: adaptive QoS notifications successfully enabled for %s", __func__, gproc->name);
      break;
    case kQosModulesOnly:
      module_register_notify(rpctrace_notify_mod_open, rpctrace_notify_mod_close, nullptr, nullptr);
      TRACE_HIGH("%s: adaptive QoS notifications disabled for %s", __func__, gproc->name);
      break;
    case kQosOff:
      module_register_notify(nullptr, nullptr, nullptr, nullptr);
      LOG_HIGH("%s: ALL adaptive QoS notifications disabled for %s", __func__, gproc->name);
      break;
    default:
      LOG_ERROR("%s: invalid parameter passed for adaptive QoS %d", __func__, mode);
  }
}

void kandrel_set_debug_params(bool enable) {
  if (!process_exists(__func__)) return;
  if (!enable) {
    TRACE_HIGH("%s: debug flag is not enabled", __func__);
    return;
  }
  rtld_register_notify(rpctrace_notify_rtld_open, rpctrace_notify_rtld_close);
  LOG_HIGH("%s: Debug notifications successfully enabled for %s", __func__, gproc->name);
}

void check_log_packet_attr_status(uint32_t* enabled) {
  *enabled = process_mode_has(ProcessMode::kLogPackets) ? 1 : 0;
}

Status kandrel_debug_user_state_log() {
  const RpcPtr<char> text(static_cast<char*>(rpc_calloc(1, kStateLogSize)));
  REQUIRE(text, OBU_ENOMEM);
  port::process_state_log log{.text = text.get(), .capacity = kStateLogSize};
  TRY(rtld_update_process_state_log(log));
  return platform_send_process_state_logbuf(&log);
}

Status kandrel_get_exclusive_prio_range(uint32_t* ceiling, uint32_t* floor) {
  const Ceilings ceilings = gproc != nullptr ? gproc->ceilings : Ceilings();
  uint32_t group = 0;
  if (vuro_thread_get_group_id(vuro_thread_get_id(), &group) != VURO_OK || group >= ceilings.size()) {
    return FAIL_LOGGED(OBU_EMALFORMED, "Error 0x%x: %s failed to exclusive priority range for group %u",
                       __func__, group);
  }
  *ceiling = ceilings[group];
  *floor = kandrel_thread_group_get_floor(group, ceilings);
  return OBU_SUCCESS;
}

const char* const* get_custom_dsp_path_libs(uint32_t* count) {
  *count = gproc != nullptr ? gproc->launch.custom_libraries.count() : 0;
  return gproc != nullptr ? gproc->launch.custom_libraries.names() : nullptr;
}

}  // namespace kandrel
