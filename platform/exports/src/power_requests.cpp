#include "platform/exports/src/power_requests.h"

#include "performance/tarsel/deadline_dcvs.h"
#include "platform/exports/power_votes.h"
#include "platform/exports/src/platform_client.h"
#include "platform/exports/src/vote_state.h"
#include "platform/kandrel_process/process_state.h"

namespace kandrel {
namespace {

constexpr char kSet[] = "ZEB_power_set";
constexpr char kDestroy[] = "ZEB_power_destroy_client";

Status bad_parameter(Status code, const char* entry, const char* parameter) {
  LOG_ERROR("Error 0x%x: %s failed, %s bad parameter \n", code, entry, parameter);
  return code;
}

void* find_internal_context(void* context, const std::optional<SkelName>& name) {
  return name ? get_unique_ctx_and_destroy(context, *name, Removal::kKeep) : nullptr;
}

Status send_deadline_request(const Requester& requester, void* context, const power_request_record& request) {
  void* const internal_context = find_internal_context(context, requester.name());
  const Status status = tarsel_deadline_driven_dcvs_request(internal_context, context, &request.deadline);
  return status == OBU_SUCCESS ? OBU_SUCCESS : OBU_EDCVS;
}

Status send_vote(const Requester& requester, void* context, const power_request_record& request) {
  const std::optional<SkelName> found = requester.name();
  const SkelName name = found.value_or(SkelName());
  void* const internal_context = get_unique_ctx_and_update_client_record(context, name);
  if ((!found || internal_context == nullptr) && !is_process_exiting()) {
    LOG_ERROR("ASSERT: %s: Not able to create internal context for the user context 0x%p skel %s\n", kSet,
              context, name.c_str());
    return found ? OBU_ENOMEM : OBU_ENONAME;
  }

  trace_power_request(request, context, name, internal_context);
  const Status status =
      platform_driver.invoke(PlatformMethod::kPowerRequest, &request, sizeof(request), internal_context,
                             name.c_str(), found ? port::kVoterNameSize : 0, requester.outer_return());
  if (status != OBU_SUCCESS) get_unique_ctx_and_destroy(context, name, Removal::kRemoveIfNew);
  return status;
}

Status release_votes(void* internal_context) {
  const Status status = platform_driver.invoke(PlatformMethod::kReleaseVotes, internal_context);
  tarsel_deadline_driven_dcvs_context_destroy(internal_context);
  return status;
}

Status destroy_failed(Status code, void* context, void* internal_context = nullptr) {
  LOG_ERROR("Error 0x%x: %s failed for context 0x%p with internal_ctx 0x%p\n", code, kDestroy, context,
            internal_context);
  return code;
}

Status refuse_foreign_context(void* context, const std::optional<SkelName>& name) {
  if (!name || !is_held_by_others(context, *name)) return destroy_failed(fail(OBU_ENOTFOUND), context);
  LOG_ERROR("ASSERT: %s: called for shared context 0x%p, which is invalid\n", kDestroy, context);
  return OBU_EREFUSED;
}

}  // namespace

Status power_set_for(const Requester& requester, void* context, const power_request_record* request) {
  if (!platform_ready()) return OBU_EPLATFORM;
  if (request == nullptr) return bad_parameter(OBU_EBADARG, kSet, "request");
  if (context == nullptr) return bad_parameter(OBU_ENOCONTEXT, kSet, "context");

  const uint8_t type = port::request_type(*request);
  if (type == ZEB_POWER_VECTOR_UNIT) return OBU_SUCCESS;
  kandrel_user_power_reset_pd_vote(context);

  switch (type) {
    case ZEB_POWER_LINE_LOCK:
    case ZEB_POWER_LINE_LOCK_SECOND:
      LOG_ERROR("%s linelock request type %d not supported ", kSet, type);
      return ZEB_POWER_EUNSUPPORTED;
    case ZEB_POWER_DEADLINE:
      return send_deadline_request(requester, context, *request);
    default:
      return send_vote(requester, context, *request);
  }
}

Status power_destroy_for(const Requester& requester, void* context) {
  if (!platform_ready()) return destroy_failed(fail(OBU_EPLATFORM), context);
  if (context == nullptr) return destroy_failed(fail(OBU_ENOCONTEXT), context);

  const std::optional<SkelName> name = requester.name();
  void* const internal_context = find_internal_context(context, name);
  if (internal_context == nullptr && !is_process_exiting()) return refuse_foreign_context(context, name);

  const Status status = release_votes(internal_context);
  if (status != OBU_SUCCESS) return destroy_failed(status, context, internal_context);
  if (name) get_unique_ctx_and_destroy(context, *name, Removal::kRemove);
  return OBU_SUCCESS;
}

void kandrel_release_skel_vote(const char* path) {
  if (path == nullptr || is_process_exiting() || !platform_ready()) return;
  release_skel_power_vote(path, release_votes);
}

extern "C" [[gnu::noinline]] int ZEB_power_set(void* context, const power_request_record* request) {
  return power_set_for(Requester::of_entry(), context, request);
}

extern "C" [[gnu::noinline, gnu::weak]] int ZEB_power_destroy_client(void* context) {
  return power_destroy_for(Requester::of_entry(), context);
}

extern "C" int ZEB_power_get(void* context, power_answer_record* answer) {
  if (!platform_ready()) return OBU_EPLATFORM;
  if (answer == nullptr) return bad_parameter(OBU_EBADARG, __func__, "response");
  if (context != nullptr) {
    TRACE_HIGH("%s context 0x%p is ignored, response is at system level \n", __func__, context);
  }
  return platform_driver.invoke(PlatformMethod::kPowerQuery, answer, sizeof(*answer));
}

}  // namespace kandrel
