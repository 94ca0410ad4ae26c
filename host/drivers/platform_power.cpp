// The platform driver's votes, and the clocks that follow the highest corner among them.

#include <algorithm>
#include <mutex>

#include "host/drivers/platform_control.h"
#include "host/drivers/platform_services.h"
#include "port/drivers/platform.h"

namespace kandrel::host {
namespace {

constexpr uint32_t kMaxCoreHz = 1'200'000'000;
constexpr uint32_t kMaxBusHz = 800'000'000;
constexpr uint32_t kFastestCorner = 8;  // each corner up to here adds as much clock

struct Votes {
  std::mutex mutex;
  std::map<uint32_t, StandingVote> by_context;
};

uint32_t current_hz(uint32_t max_hz) {
  uint32_t corner = ZEB_DCVS_VCORNER_SVS2;
  for (const auto& [context, vote] : standing_votes()) {
    const auto request = vote.requests.find(ZEB_POWER_DCVS_V2);
    if (request == vote.requests.end() || request->second.dcvs_v2.set_dcvs_params == 0) continue;
    corner = std::max<uint32_t>(corner, request->second.dcvs_v2.target_corner);
  }
  return max_hz / kFastestCorner * std::min(corner, kFastestCorner);
}

std::optional<uint32_t> max_hz_of(std::string_view resource) {
  if (resource == "/clock/core") return kMaxCoreHz;
  if (resource == "/clock/bus") return kMaxBusHz;
  return std::nullopt;
}

}  // namespace

std::map<uint32_t, StandingVote> standing_votes() {
  Votes& votes = instance_of<Votes>();
  const std::lock_guard guard(votes.mutex);
  return votes.by_context;
}

int32_t cast_vote(const Call& call) {
  const auto request = call.sized_input<power_request_record>(0);
  const uint32_t context = call.word(2);
  if (!request || context == 0 || call.word(4) > port::kVoterNameSize) return OBU_EBADARG;
  const std::string_view name_buffer = call.text(3);
  const uint8_t type = port::request_type(*request);
  if (type == 0) return OBU_EREQUESTTYPE;

  Votes& votes = instance_of<Votes>();
  const std::lock_guard guard(votes.mutex);
  StandingVote& vote = votes.by_context[context];
  vote.voter = name_buffer.substr(0, name_buffer.find('\0'));
  vote.requests[type] = *request;
  return OBU_SUCCESS;
}

int32_t release_votes(const Call& call) {
  if (call.word(0) == 0) return OBU_EBADARG;
  Votes& votes = instance_of<Votes>();
  const std::lock_guard guard(votes.mutex);
  votes.by_context.erase(call.word(0));
  return OBU_SUCCESS;
}

int32_t query_power(const Call& call) {
  const auto query = call.sized_input<power_answer_record>(0);
  if (!query) return OBU_EBADARG;
  if (query->type != ZEB_POWER_QUERY_CORE_CLOCK) return OBU_EREQUESTTYPE;
  return call.output(0, power_answer_record{.type = query->type, .value = current_hz(kMaxCoreHz)});
}

int32_t query_max_speed(const Call& call) {
  const int32_t status = call.output(0, kMaxCoreHz);
  return status != OBU_SUCCESS ? status : call.output(1, kMaxBusHz);
}

int32_t query_resource(const Call& call) {
  const auto max_hz = max_hz_of(call.text(0));
  const uint32_t query = call.word(2);
  if (!max_hz) return OBU_ENOTFOUND;
  if (query != WIX_QUERY_CURRENT && query != WIX_QUERY_HIGHEST) return OBU_EREQUESTTYPE;
  if (call.word(4) != sizeof(wix_query_result)) return OBU_EBADARG;
  return call.output(3,
                     wix_query_result{.value = query == WIX_QUERY_HIGHEST ? *max_hz : current_hz(*max_hz)});
}

}  // namespace kandrel::host
