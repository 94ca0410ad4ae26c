#include "host/drivers/vtcm_arbiter.h"

#include <cstdio>
#include <tuple>

#include "host/drivers/address_space.h"
#include "host/drivers/busy_page.h"

namespace kandrel::host {
namespace {

using port::VtcmCommand;
using Kind = VtcmRequest::Kind;
using State = VtcmContext::State;

// Nothing here can stop a thread that overstays its critical section, so the limit allows for a busy host.
constexpr uint32_t kSectionLimitUs = 5'000'000;

bool can_be_preempted(const VtcmContext& context) {
  return context.may_be_disturbed && context.attr.backup_buffer != nullptr && context.block.size != 0 &&
         !context.backup_failed;
}

bool can_be_told(const VtcmContext& context) {
  return context.may_be_disturbed && context.attr.release_callback != nullptr;
}

// Those that can be reached come first, and then the least urgent.
bool gives_way_before(const VtcmContext* a, const VtcmContext* b) {
  const auto rank = [](const VtcmContext* context) {
    return std::tuple(can_be_preempted(*context) || can_be_told(*context), context->priority, context->id);
  };
  return rank(a) > rank(b);
}

std::optional<Extent> place_for(const VtcmContext& context, const Blocks& taken) {
  return first_fit(taken, kVtcmSize, context.block.size, context.alignment);
}

}  // namespace

VtcmContext* VtcmArbiter::add(const VtcmContext& context) {
  if (contexts_.size() == port::kMaxComputeContexts) return nullptr;
  uint32_t id = kFirstId;
  while (contexts_.contains(id)) id += kIdSpacing;
  VtcmContext& added = contexts_[id] = context;
  added.id = id;
  return &added;
}

VtcmContext* VtcmArbiter::find(uint32_t id) {
  const auto found = contexts_.find(id);
  return found != contexts_.end() ? &found->second : nullptr;
}

void VtcmArbiter::remove(VtcmContext& context) {
  give_back(context);
  const uint32_t id = context.id;
  contexts_.erase(id);
}

VtcmRequest& VtcmArbiter::request(VtcmContext& context, Kind kind, bool patient) {
  VtcmRequest& added = requests_.emplace_back(context, kind, patient, ++arrivals_);
  settle();
  return added;
}

void VtcmArbiter::enqueue(VtcmRequest& request) {
  constexpr uint32_t kSevenDigits = 0xFFFFFFF;
  char name[sizeof request.name + 1];
  std::snprintf(name, sizeof name, "w%07x", static_cast<uint32_t>(request.arrival) & kSevenDigits);
  std::memcpy(&request.name, name, sizeof request.name);
  request.queue.emplace(name, sizeof(port::vtcm_callback_message));
}

VtcmRequest* VtcmArbiter::find_queued(uint64_t name) {
  for (VtcmRequest& request : requests_) {
    if (request.queue && request.name == name) return &request;
  }
  return nullptr;
}

bool VtcmArbiter::has_request(const VtcmContext& context) const {
  return std::any_of(requests_.begin(), requests_.end(),
                     [&](const VtcmRequest& request) { return request.context == &context; });
}

void VtcmArbiter::remove(const VtcmRequest& request) {
  requests_.remove_if([&](const VtcmRequest& other) { return &other == &request; });
}

bool VtcmArbiter::has_rival(const VtcmContext& context) const {
  return std::any_of(contexts_.begin(), contexts_.end(), [&](const auto& entry) {
    const VtcmContext& other = entry.second;
    const bool waits = other.state == State::kPreempted || (!other.holds() && has_request(other));
    return waits && other.priority <= context.priority;
  });
}

bool VtcmArbiter::anybody_gives_way() const {
  return std::any_of(contexts_.begin(), contexts_.end(), [](const auto& entry) {
    return entry.second.told || entry.second.state == State::kAskedToStop;
  });
}

void VtcmArbiter::give_back(VtcmContext& context) {
  if (context.holds()) take_block_away(context);
  context.state = State::kIdle;
  context.locked = context.backup_failed = context.told = false;
  requests_.remove_if([&](const VtcmRequest& request) { return request.context == &context; });
}

// A command may be answered after its reason has passed, or after an earlier one has had the same effect. The
// process has announced a preemption by then, so there is one, however short. But while the back-up of an
// earlier holding has no answer, that answer could pass for the next one's: the stop is refused.
bool VtcmArbiter::stopped(VtcmContext& context) {
  if (unanswered_backups_.contains(context.id)) return context.state == State::kBackingUp;
  if (context.state == State::kHolding || context.state == State::kAskedToStop) back_up(context);
  return context.state != State::kIdle;
}

// Only the back-up of the present preemption can be due: it was sent when no other was unanswered.
bool VtcmArbiter::backed_up(uint32_t id, bool success) {
  VtcmContext* found = find(id);
  if (unanswered_backups_.erase(id) == 0 || found == nullptr || found->state != State::kBackingUp)
    return false;
  VtcmContext& context = *found;
  if (success) {
    take_block_away(context);
    context.state = State::kPreempted;
    context.preempted_at = ++arrivals_;
  } else {
    context.backup_failed = true;
    context.state = State::kRestoring;
    send_region(VtcmCommand::kRestore, context, 0);
  }
  return true;
}

bool VtcmArbiter::restored(VtcmContext& context) {
  if (context.state != State::kRestoring) return false;
  context.state = State::kHolding;
  return true;
}

void VtcmArbiter::settle() {
  for (auto& [id, context] : contexts_) context.wanted = false;
  Resources contested;
  for (const Waiter& waiter : waiters()) serve(waiter, contested);
  for (auto& [id, context] : contexts_) context.told = context.told && context.wanted;
}

Extent VtcmArbiter::largest_free_block() const { return largest_gap(taken_blocks(), kVtcmSize); }

// A context that is preempted cannot be given the coprocessor before it is back.
std::vector<VtcmArbiter::Waiter> VtcmArbiter::waiters() {
  std::vector<Waiter> all;
  for (auto& [id, context] : contexts_) {
    if (context.state == State::kPreempted) all.push_back({&context, nullptr, context.preempted_at});
  }
  for (VtcmRequest& request : requests_) {
    if (!request.granted && request.context->state != State::kPreempted) {
      all.push_back({request.context, &request, request.arrival});
    }
  }
  std::sort(all.begin(), all.end(), [](const Waiter& a, const Waiter& b) {
    return std::tie(a.context->priority, a.arrival) < std::tie(b.context->priority, b.arrival);
  });
  return all;
}

VtcmArbiter::Resources VtcmArbiter::needs_of(const Waiter& waiter) {
  if (waiter.request != nullptr && waiter.request->kind == Kind::kCoprocessor) return {.coprocessor = true};
  const VtcmContext& context = *waiter.context;
  return {context.block.size != 0, context.attr.serialize != 0, context.locked};
}

template <typename Predicate>
VtcmContext* VtcmArbiter::find_holder(Predicate chosen) {
  for (auto& [id, context] : contexts_) {
    if (context.holds() && chosen(context)) return &context;
  }
  return nullptr;
}

// `contested` is what more urgent waiters lack.
void VtcmArbiter::serve(const Waiter& waiter, Resources& contested) {
  const VtcmContext& context = *waiter.context;
  const Resources needs = needs_of(waiter);
  const auto place = needs.vtcm ? place_for(context, taken_blocks()) : context.block;
  VtcmContext* in_turn =
      needs.turn ? find_holder([](const VtcmContext& other) { return other.attr.serialize != 0; }) : nullptr;
  VtcmContext* locker =
      needs.coprocessor ? find_holder([](const VtcmContext& other) { return other.locked; }) : nullptr;
  const bool must_queue = (needs.vtcm && contested.vtcm) || (needs.turn && contested.turn) ||
                          (needs.coprocessor && contested.coprocessor);
  if (place && in_turn == nullptr && locker == nullptr && !must_queue) return grant(waiter, needs, *place);
  if (waiter.request != nullptr && !waiter.request->patient) return;

  contested = {contested.vtcm || !place, contested.turn || in_turn != nullptr,
               contested.coprocessor || locker != nullptr};
  if (must_queue) return;
  if (!place) make_room(context);
  for (VtcmContext* holder : {in_turn, locker}) {
    if (holder != nullptr) disturb(*holder, context);
  }
}

void VtcmArbiter::grant(const Waiter& waiter, const Resources& needs, Extent place) {
  VtcmContext& context = *waiter.context;
  context.block = place;
  if (needs.vtcm) address_space().back(context.address, place.size, vtcm_.fd(), place.offset);
  if (waiter.request == nullptr) {
    context.state = State::kRestoring;
    return send_region(VtcmCommand::kRestore, context, place.size);
  }
  if (waiter.request->kind == Kind::kCoprocessor) {
    context.locked = true;
  } else {
    context.state = State::kHolding;
  }
  waiter.request->granted = true;
  if (waiter.request->queue) waiter.request->queue->post(context.id);
  grants_.notify_all();
}

// Nobody is disturbed unless that can free a block that is large enough.
void VtcmArbiter::make_room(const VtcmContext& waiter) {
  std::vector<VtcmContext*> weaker;
  for (auto& [id, context] : contexts_) {
    if (context.holds() && context.block.size != 0 && context.priority > waiter.priority) {
      weaker.push_back(&context);
    }
  }
  std::sort(weaker.begin(), weaker.end(), gives_way_before);

  Blocks staying = taken_blocks();
  std::optional<Extent> place;
  for (auto next = weaker.begin(); !place && next != weaker.end(); ++next) {
    staying.erase((*next)->block.offset);
    place = place_for(waiter, staying);
  }
  for (VtcmContext* holder : weaker) {
    if (place && holder->block.overlaps(*place)) disturb(*holder, waiter);
  }
}

// A context is asked again once the back-up of its last preemption is answered.
void VtcmArbiter::disturb(VtcmContext& holder, const VtcmContext& waiter) {
  if (holder.priority <= waiter.priority) return;
  holder.wanted = true;
  const bool unaware = std::any_of(requests_.begin(), requests_.end(), [&](const VtcmRequest& request) {
    return request.context == &holder && request.granted;
  });
  if (unaware || holder.state != State::kHolding || unanswered_backups_.contains(holder.id)) return;
  if (can_be_preempted(holder)) {
    holder.state = State::kAskedToStop;
    send({VtcmCommand::kPreempt, holder.id, 0, {kSectionLimitUs}, {kBusyPageFrame}});
  } else if (can_be_told(holder) && !holder.told) {
    holder.told = true;
    send({VtcmCommand::kRelease, holder.id});
  }
}

void VtcmArbiter::send_region(VtcmCommand command, const VtcmContext& context, uint32_t size) const {
  const auto source = reinterpret_cast<uintptr_t>(vtcm_.bytes().data()) + context.block.offset;
  send({command, context.id, context.address, {size}, {source}});
}

void VtcmArbiter::back_up(VtcmContext& context) {
  context.state = State::kBackingUp;
  unanswered_backups_.insert(context.id);
  send_region(VtcmCommand::kBackUp, context, context.block.size);
}

// The context's threads run on, so its addresses must lead somewhere that harms nobody.
void VtcmArbiter::take_block_away(const VtcmContext& context) {
  if (context.block.size == 0) return;
  address_space().back(context.address, context.block.size, -1, 0);
  if (context.attr.clear_on_release != 0) {
    std::memset(vtcm_.bytes().data() + context.block.offset, 0, context.block.size);
  }
}

Blocks VtcmArbiter::taken_blocks() const {
  Blocks taken;
  for (const auto& [id, context] : contexts_) {
    if (context.holds() && context.block.size != 0) taken[context.block.offset] = context.block.size;
  }
  return taken;
}

}  // namespace kandrel::host
