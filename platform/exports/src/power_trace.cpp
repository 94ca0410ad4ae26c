// The log lines that show each power request while the debug logging mode is on.

#include <atomic>

#include "platform/exports/power_votes.h"
#include "platform/exports/src/power_requests.h"

namespace kandrel {
namespace {

constinit std::atomic<uint32_t> debug_logging_enabled = 0;

void trace(const power_mips_bw& vote, void* context) {
  LOG_HIGH(" mips_bw latency: %d, set_latency: %d, context: %p\n", vote.latency, vote.set_latency, context);
}

void trace(const power_dcvs_v2& vote, void* context) {
  LOG_HIGH(" dcvs_v2 dcvs_enable: %d, dcvs_option: %d, set_latency: %d, latency: %u, context: 0x%p\n",
           vote.dcvs_enable, vote.dcvs_option, vote.set_latency, vote.latency, context);
}

void trace(const power_dcvs_v2_update& update, void* context) {
  LOG_HIGH(" dcvs_v2_update update_param: %d, context: %p\n", update.update_param, context);
  if (update.update_param == ZEB_POWER_UPDATE_DCVS) {
    LOG_HIGH(" dcvs_v2_update dcvs_enable: %d, dcvs_option %d, context: %p\n", update.dcvs.dcvs_enable,
             update.dcvs.dcvs_option, context);
  } else if (update.update_param == ZEB_POWER_UPDATE_LATENCY) {
    LOG_HIGH(" dcvs_v2_update latency_payload set_latency: %d, latency: %u, context: 0x%p\n",
             update.latency_payload.set_latency, update.latency_payload.latency, context);
  }
}

void trace(const power_dcvs_v3& vote, void* context) {
  LOG_HIGH(
      " dcvs_v3 set_dcvs_enable: %d, dcvs_enable: %d, dcvs_option: %d, set_latency: %d, latency: %u, "
      "context: 0x%p\n",
      vote.set_dcvs_enable, vote.dcvs_enable, vote.dcvs_option, vote.set_latency, vote.latency, context);
}

}  // namespace

void set_debug_logging_mode(uint32_t mode) { debug_logging_enabled = mode; }
uint32_t get_debug_logging_mode() { return debug_logging_enabled; }

void trace_power_request(const power_request_record& request, void* context, const SkelName& name,
                         void* internal_context) {
  if (get_debug_logging_mode() == 0) return;
  const uint8_t type = port::request_type(request);
  LOG_HIGH("%s:request->type: %d, user context: 0x%p skel name:%s internal ctx 0x%p\n", "ZEB_power_set", type,
           context, name.c_str(), internal_context);
  switch (type) {
    case ZEB_POWER_MIPS_BW:
      return trace(request.mips_bw, context);
    case ZEB_POWER_DCVS_V2:
      return trace(request.dcvs_v2, context);
    case ZEB_POWER_DCVS_V2_UPDATE:
      return trace(request.dcvs_v2_update, context);
    case ZEB_POWER_DCVS_V3:
      return trace(request.dcvs_v3, context);
    case ZEB_POWER_RUD:
      return LOG_HIGH(" rud power_up: %d, context: %p\n", request.rud.power_up, context);
    default:
      return;
  }
}

}  // namespace kandrel
