/*
 * Counts, for each registered key, the activities that overran their deadline and those that ended
 * well inside it, and sends the driver an UP or DOWN decision when a count reaches its threshold.
 * Requests are dispatched by kind to registration or activity notification. Both paths open the
 * device first and then take clients_list_lock, which guards the list and the fields of its
 * clients. A START stores the clock, and the matching STOP measures the time, updates the counts
 * and decides, all under that lock.
 */
#include "performance/tarsel/deadline_dcvs.h"

#include <optional>
#include <utility>

#include "platform/ZEB_utils/logging.h"
#include "platform/base/bounds.h"
#include "platform/base/list.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/zox_portal/driver_call.h"
#include "port/drivers/dd_dcvs.h"

namespace kandrel {
namespace {

constexpr Status kBadRequest = 1;
constexpr uint32_t kDefaultDownPercent = 65;

struct Activities {
  std::optional<uint64_t> started;  // while one is in progress
  // Both counts add up since the last decision of their kind or the last enable. An activity that
  // meets its deadline does not reset them, so the misses need not be consecutive.
  uint32_t missed = 0;
  uint32_t under_used = 0;
};

struct dd_dcvs_client : NorveNode {
  void* key = nullptr;
  power_deadline_params params{};
  Activities activities;
};

constinit LazyDevice monitor(port::kDdDcvsDevice);
constinit Mutex clients_list_lock;
constinit Norve<dd_dcvs_client> clients;

// Widening before the multiplication keeps long deadlines from wrapping in 32 bits.
uint64_t deadline_ticks(uint32_t deadline_ms) { return uint64_t{deadline_ms} * (VURO_SYSCLOCK_HZ / 1000); }

Status tarsel_dd_dcvs_zox_init() {
  if (monitor.open()) return OBU_SUCCESS;
  LOG_ERROR("tarselZoxHandle : %d in %s", monitor.handle(), __func__);
  return OBU_EMALFORMED;
}

// Call with clients_list_lock held, and drop the pointer before unlocking, because disable_client
// can free the entry.
dd_dcvs_client* find_client(void* key) {
  return clients.find_if([key](const dd_dcvs_client& client) { return client.key == key; });
}

// Enabling a key that is already listed reuses its entry: the parameters are replaced, the counts
// return to zero and a running activity is forgotten, so its STOP will be refused.
Status enable_client(void* key, const power_deadline_params& params) {
  dd_dcvs_client* client = find_client(key);
  if (client == nullptr) {
    // The list only links its nodes, so ownership is released here and taken back in
    // disable_client.
    client = make_stack_pool<dd_dcvs_client>().release();
    if (client == nullptr) {
      LOG_ERROR("TARSEL DD DCVS:  Client Register failed");
      return OBU_EMALFORMED;
    }
    client->key = key;
    clients.push_front(*client);
  }
  client->activities = {};
  client->params = params;
  // With a share of 0 no activity could count as under-used, so 0 selects the default. The change
  // goes to the client's copy, as the caller's parameters are const.
  if (params.down_percent == 0) client->params.down_percent = kDefaultDownPercent;
  return OBU_SUCCESS;
}

Status disable_client(void* key) {
  // An unknown key gives a null pointer and still succeeds, so disabling twice is harmless. A
  // known client must be unlinked before the owning pointer frees it at the end of this block.
  if (const StackPoolPtr<dd_dcvs_client> client{find_client(key)}) {
    client->unlink();
    LOG_HIGH("TARSEL DD DCVS: %p Client De-register successful", key);
  }
  return OBU_SUCCESS;
}

Status tarsel_dd_dcvs_register(void* key, uint32_t enable, const power_deadline_params& params) {
  TRY(LOG_IF_FAILED(tarsel_dd_dcvs_zox_init(),
                    "ZOX open failed in dd dcvs register request, return value: %d"));
  const std::lock_guard guard(clients_list_lock);
  if (enable == ZEB_DEADLINE_ENABLE) return enable_client(key, params);
  if (enable == ZEB_DEADLINE_DISABLE) return disable_client(key);
  LOG_ERROR("TARSEL DD DCVS:%p Invalid register enable %d request", key, enable);
  return OBU_EBADARG;
}

Status send_decision(port::DdDcvsMethod direction, const dd_dcvs_client& client) {
  const port::dd_dcvs_decision decision{.key = address_of(client.key),
                                        .process_id = get_process_id(),
                                        .echo = {client.params.echo[0], client.params.echo[1]}};
  return monitor.invoke(direction, &decision, sizeof(decision));
}

// Sends at most one decision per STOP, with UP tested first. If both thresholds are reached, the
// under-used count is kept for a later STOP. Each count is cleared before its decision is sent, so
// a failed send is not repeated until the threshold is reached again.
Status decide(dd_dcvs_client& client) {
  const power_deadline_params& params = client.params;
  Activities& activities = client.activities;
  if (activities.missed >= params.up_threshold) {
    LOG_HIGH("TARSEL DD DCVS: Timeline missed %d times(%d), updating dcvs with UP decision %p",
             activities.missed, params.up_threshold, client.key);
    activities.missed = 0;
    return send_decision(port::DdDcvsMethod::kUp, client);
  }
  if (activities.under_used >= params.down_threshold) {
    LOG_HIGH("TARSEL DD DCVS: Down threshold hit %d times (%d), updating dcvs with DOWN decision %p",
             activities.under_used, params.down_threshold, client.key);
    activities.under_used = 0;
    return send_decision(port::DdDcvsMethod::kDown, client);
  }
  return OBU_SUCCESS;
}

Status stop_activity(dd_dcvs_client& client) {
  Activities& activities = client.activities;
  // Taking the start time also clears it, so a second STOP without a new START ends in the error
  // below.
  const auto started = std::exchange(activities.started, std::nullopt);
  if (!started) {
    LOG_ERROR("TARSEL DD DCVS: %p No Activity is inprogress to STOP", client.key);
    return OBU_EBADARG;
  }
  const uint64_t elapsed = vuro_sysclock_get_hw_ticks() - *started;
  const power_deadline_params& params = client.params;
  if (misses_deadline(elapsed, params.deadline_ms)) ++activities.missed;
  if (under_uses_deadline(elapsed, params.deadline_ms, params.down_percent)) ++activities.under_used;
  return decide(client);
}

Status tarsel_dd_dcvs_activity_notify(void* key, uint8_t event) {
  TRY(LOG_IF_FAILED(tarsel_dd_dcvs_zox_init(), "TARSEL DD DCVS: ZOX open failed : %d"));
  const std::lock_guard guard(clients_list_lock);
  dd_dcvs_client* client = find_client(key);
  // Events for a key that is not registered are ignored and do not count as errors.
  if (client == nullptr) return OBU_SUCCESS;
  switch (event) {
    case ZEB_ACTIVITY_START:
      // A second START before a STOP simply restarts the measurement.
      client->activities.started = vuro_sysclock_get_hw_ticks();
      return OBU_SUCCESS;
    case ZEB_ACTIVITY_STOP:
      return stop_activity(*client);
    default:
      LOG_ERROR("TARSEL DD DCVS:%p Invalid event type %d", key, event);
      return OBU_EBADARG;
  }
}

}  // namespace

bool misses_deadline(uint64_t ticks, uint32_t deadline_ms) { return ticks > deadline_ticks(deadline_ms); }

bool under_uses_deadline(uint64_t ticks, uint32_t deadline_ms, uint32_t down_percent) {
  // The deadline is a whole number of hundreds of ticks, so this is exact.
  static_assert(VURO_SYSCLOCK_HZ / 1000 % 100 == 0);
  // For example, at 19200 ticks per millisecond a 16 ms deadline is 307200 ticks, and 65 percent
  // of it is 3072 * 65 = 199680. An activity of 199679 ticks is under-used and one of 199680 is
  // not. If the product overflows, the limit becomes the largest value.
  return ticks < checked_multiply(deadline_ticks(deadline_ms) / 100, down_percent).value_or(UINT64_MAX);
}

Status tarsel_deadline_driven_dcvs_request(void* key, void* user_context, const power_deadline* request) {
  if (key == nullptr || user_context == nullptr || request == nullptr) {
    LOG_ERROR("DD Dcvs request Context %p:%p with %p", key, user_context, static_cast<const void*>(request));
    return kBadRequest;
  }
  // Passes the status through unchanged and logs only failures. user_context serves just for these
  // messages and the null check.
  const auto logged = [=](const char* step, Status status) {
    if (status != OBU_SUCCESS) {
      LOG_ERROR("TARSEL DD DCVS:%p:%p %s failed %d", key, user_context, step, status);
    }
    return status;
  };
  switch (request->kind) {
    case ZEB_DEADLINE_REGISTER:
      return logged("register", tarsel_dd_dcvs_register(key, request->enable, request->params));
    case ZEB_DEADLINE_ACTIVITY:
      return logged("Activity notify", tarsel_dd_dcvs_activity_notify(key, request->event));
    default:
      return kBadRequest;
  }
}

Status tarsel_deadline_driven_dcvs_context_destroy(void* key) {
  if (key != nullptr) return tarsel_dd_dcvs_register(key, ZEB_DEADLINE_DISABLE, {});
  LOG_ERROR("TARSEL DD DCVS context destory with NULL context");
  return kBadRequest;
}

}  // namespace kandrel
