// The two votes that the shell casts for itself. The mutex is never held while one goes to the driver.

#include "platform/exports/platform_zox.h"
#include "platform/exports/power_votes.h"
#include "platform/exports/src/power_requests.h"
#include "platform/exports/src/vote_state.h"
#include "platform/kandrel_process/process_state.h"

namespace kandrel {
namespace {

constexpr uint32_t kShellVoteLatency = 1001;
constexpr char kSetPdVote[] = "kandrel_user_power_set_pd_vote";

// Null when there is no memory for it. The caller holds the mutex.
void* ensure_context(PrivateContext& context) {
  if (!context) context = new_private_context();
  return context.get();
}

uint32_t default_corner() {
  constexpr uint32_t kAnyUnsigned =
      static_cast<uint32_t>(ProcessMode::kUnsigned) | static_cast<uint32_t>(ProcessMode::kSystemUnsigned);
  uint32_t attrs = 0;
  if (const Status status = kandrel_get_process_attrs(&attrs); status != OBU_SUCCESS) {
    LOG_HIGH(
        "Warning %s: err=0x%x: process attribute query failed, unable to apply low DCVS voltage corner\n",
        kSetPdVote, status);
    return ZEB_DCVS_VCORNER_DEFAULT;
  }
  if ((attrs & kAnyUnsigned) == 0) return ZEB_DCVS_VCORNER_DEFAULT;
  LOG_HIGH("%s: Set DCVS corner to ZEB_DCVS_VCORNER_SVS2 \n", kSetPdVote);
  return ZEB_DCVS_VCORNER_SVS2;
}

Status cast_default_vote() {
  vote_state* votes = ensure_vote_state();
  if (votes == nullptr) return OBU_ENOMEM;
  std::unique_lock lock(votes->mutex);
  void* const context = ensure_context(votes->pd_context);
  lock.unlock();
  return context != nullptr ? kandrel_user_power_set_vote(context, default_corner()) : OBU_ENOMEM;
}

// Frees the context once its vote has ended. One that was never made has no vote.
Status end_vote(PrivateContext& context) {
  if (context) TRY(power_destroy_for(Requester::shell(), context.get()));
  context.reset();
  return OBU_SUCCESS;
}

// Takes both contexts out of the state, so that one thread alone ends them. Those that remain go back.
Status end_shell_votes(vote_state& votes, std::unique_lock<Mutex>& lock) {
  PrivateContext pd_context = std::move(votes.pd_context);
  PrivateContext loading_context = std::move(votes.loading_context);
  lock.unlock();

  Status status = end_vote(pd_context);
  if (status == OBU_SUCCESS) status = end_vote(loading_context);

  const std::lock_guard guard(votes.mutex);
  if (pd_context) votes.pd_context = std::move(pd_context);
  if (loading_context) votes.loading_context = std::move(loading_context);
  return status;
}

Status raise_loading_vote(const char* library) {
  vote_state* votes = ensure_vote_state();
  if (votes == nullptr) return OBU_ENOMEM;
  std::unique_lock lock(votes->mutex);
  void* const context = ensure_context(votes->loading_context);
  if (context == nullptr) return OBU_ENOMEM;
  LOG_HIGH("Set loading vote for %s", library);
  if (++votes->loading_nesting != 1) return OBU_SUCCESS;
  const uint32_t corner = votes->loading_corner;
  lock.unlock();
  return kandrel_user_power_set_vote(context, corner);
}

Status lower_loading_vote(const char* entry, const char* library) {
  vote_state* votes = gvote;
  if (votes == nullptr) return OBU_ESTART;
  std::unique_lock lock(votes->mutex);
  void* const context = votes->loading_context.get();
  if (context == nullptr) return OBU_ESTART;
  if (votes->loading_nesting == 0) {
    LOG_ERROR("Error: %s Resetting loading vote without a valid vote\n", entry);
    return OBU_SUCCESS;
  }
  LOG_HIGH("Reset loading vote for %s", library);
  if (--votes->loading_nesting != 0) return OBU_SUCCESS;
  lock.unlock();
  return kandrel_user_power_reset_vote(context);
}

}  // namespace

Status kandrel_user_power_set_vote(void* context, uint32_t corner) {
  power_request_record request{.type = ZEB_POWER_DCVS_V2};
  power_dcvs_v2& vote = request.dcvs_v2;
  vote.dcvs_enable = vote.dcvs_option = vote.set_latency = vote.set_dcvs_params = 1;
  vote.latency = kShellVoteLatency;
  vote.target_corner = static_cast<uint8_t>(corner);
  return power_set_for(Requester::shell(), context, &request);
}

Status kandrel_user_power_reset_vote(void* context) {
  const power_request_record request{.type = ZEB_POWER_DCVS_V2};
  return power_set_for(Requester::shell(), context, &request);
}

Status kandrel_user_power_set_pd_vote() {
  TRY(LOG_IF_FAILED(cast_default_vote(), "Error 0x%x: %s failed to set user pd vote \n", __func__));
  LOG_HIGH("%s: Default power vote done for User PD", __func__);
  return OBU_SUCCESS;
}

Status kandrel_user_power_reset_pd_vote(void* context) {
  vote_state* votes = gvote;
  if (votes == nullptr) return OBU_SUCCESS;
  std::unique_lock lock(votes->mutex);
  if (!votes->pd_context || context == votes->pd_context.get() || context == votes->loading_context.get()) {
    return OBU_SUCCESS;
  }
  TRY(LOG_IF_FAILED(end_shell_votes(*votes, lock), "Error 0x%x: %s failed to reset user pd vote \n",
                    __func__));
  LOG_HIGH("%s: Reset User PD default vote", __func__);
  return OBU_SUCCESS;
}

Status kandrel_user_power_set_loading_vote(const char* library) {
  return LOG_IF_FAILED(raise_loading_vote(library), "Error 0x%x: %s failed to set loading vote for %s\n",
                       __func__, library);
}

Status kandrel_user_power_reset_loading_vote(const char* library) {
  return LOG_IF_FAILED(lower_loading_vote(__func__, library),
                       "Error 0x%x: %s failed to reset loading vote \n", __func__);
}

void set_loading_vote_corner(uint32_t corner) {
  vote_state* votes = gvote;
  if (votes == nullptr) return;
  const std::lock_guard guard(votes->mutex);
  votes->loading_corner = corner;
}

}  // namespace kandrel
