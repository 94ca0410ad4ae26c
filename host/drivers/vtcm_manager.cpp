// The methods of the VTCM manager. They check the words of a call; vtcm_arbiter.h decides.
#include <array>
#include <chrono>
#include <mutex>
#include <utility>

#include "host/drivers/address_space.h"
#include "host/drivers/busy_page.h"
#include "host/drivers/devices.h"
#include "host/drivers/resource_control.h"
#include "host/drivers/vtcm_arbiter.h"
#include "port/vuro.h"

namespace kandrel::host {
namespace {

using port::VtcmMethod;
using Kind = VtcmRequest::Kind;
using State = VtcmContext::State;

constexpr int32_t kUnavailable = 3;  // somebody else has it, and the caller will not wait
constexpr int32_t kOutOfTurn = 4;    // the context is in no state for this

constexpr uint32_t kVtcmStart = 0x2000'0000;
constexpr uint32_t kLargestPage = 16 << 20;

// The address of any answer may be null.
void answer(const Call& call, size_t index, uint32_t value) { call.output(index, value); }

// The largest pages that fit, and how many.
void answer_pages(const Call& call, size_t index, Extent block) {
  uint32_t page = kLargestPage;
  while (page >= VURO_PAGE_SIZE && block.aligned(page).size < page) page /= 4;
  const uint32_t count = block.aligned(page).size / page;
  answer(call, index, count != 0 ? page : 0);
  answer(call, index + 1, count);
}

// Empty when it can never be granted. Of more than there is, a context with a minimum gets all.
std::optional<VtcmContext> context_for(const compute_resource_attr& attr) {
  const bool settles_for_less = attr.min_size != 0 && attr.min_size <= kVtcmSize;
  const uint32_t wanted = settles_for_less ? std::min(attr.vtcm_size, kVtcmSize) : attr.vtcm_size;
  const uint64_t least_page = attr.single_page != 0 ? wanted : attr.min_page_size;
  const uint64_t page = port::power_of_4_from(std::max<uint64_t>(least_page, VURO_PAGE_SIZE));
  const uint64_t size = (wanted + page - 1) / page * page;
  if (page > kVtcmSize || size > kVtcmSize || (size != 0 && attr.cache_mode == 0)) return std::nullopt;
  return VtcmContext{.attr = attr,
                     .priority = static_cast<uint32_t>(vuro_thread_get_priority(vuro_thread_get_id())),
                     .alignment = static_cast<uint32_t>(page),
                     .block = {0, static_cast<uint32_t>(size)}};
}

class VtcmManager final : public Driver {
 public:
  int32_t invoke(const Call& call) override {
    std::unique_lock lock(mutex_);
    const int32_t result = serve(call, lock);
    arbiter_.settle();
    return result;
  }

  bool empty() {
    const std::lock_guard guard(mutex_);
    return arbiter_.empty();
  }

  void send(const port::vtcm_callback_message& message) const { arbiter_.send(message); }

 private:
  int32_t serve(const Call& call, std::unique_lock<std::mutex>& lock) {
    switch (static_cast<VtcmMethod>(call.method())) {
      case VtcmMethod::kQueryTotal:
        answer_pages(call, 0, {0, kVtcmSize});
        return OBU_SUCCESS;
      case VtcmMethod::kQueryFree:
        answer(call, 0, arbiter_.largest_free_block().size);
        answer_pages(call, 1, arbiter_.largest_free_block());
        return OBU_SUCCESS;
      case VtcmMethod::kQueryLayout:
        return describe_layout(call);
      case VtcmMethod::kQueryIds:
        answer(call, 0, VtcmArbiter::kFirstId);
        return call.output(1, VtcmArbiter::kIdSpacing);
      case VtcmMethod::kRegisterQueue:
        return call.output(0, *reinterpret_cast<const std::array<char, 8>*>(kVtcmCallbackQueue));
      case VtcmMethod::kSetDebug:  // both are for the manager's own log, and this one keeps none
      case VtcmMethod::kReportFailure:
        return OBU_SUCCESS;
      case VtcmMethod::kReserve:
        return reserve(call, lock);
      case VtcmMethod::kWithdraw:
        return withdraw(call);
      case VtcmMethod::kConfirm:
      case VtcmMethod::kRetry:
        return follow_up(call);
      case VtcmMethod::kBackupDone:
      case VtcmMethod::kBackupFailed:
        return answer_backup(call);
      default:
        return serve_context(call);
    }
  }

  int32_t serve_context(const Call& call) {
    using Handler = int32_t (VtcmManager::*)(const Call&, VtcmContext&);
    static const std::map<VtcmMethod, Handler>& handlers = *new std::map<VtcmMethod, Handler>{
        {VtcmMethod::kMap, &VtcmManager::map},
        {VtcmMethod::kRelease, &VtcmManager::release},
        {VtcmMethod::kAcquireCached, &VtcmManager::acquire},
        {VtcmMethod::kYieldCached, &VtcmManager::yield},
        {VtcmMethod::kReleaseCached, &VtcmManager::lend_back},
        {VtcmMethod::kIsWanted, &VtcmManager::is_wanted},
        {VtcmMethod::kSetPriority, &VtcmManager::set_priority},
        {VtcmMethod::kSetEngine, &VtcmManager::set_engine},
        {VtcmMethod::kLock, &VtcmManager::lock},
        {VtcmMethod::kPlainLock, &VtcmManager::lock},
        {VtcmMethod::kUnlock, &VtcmManager::unlock},
        {VtcmMethod::kPlainUnlock, &VtcmManager::unlock},
        {VtcmMethod::kPreemptionDone, &VtcmManager::acknowledge},
        {VtcmMethod::kRestoreDone, &VtcmManager::acknowledge},
    };
    const auto handler = handlers.find(static_cast<VtcmMethod>(call.method()));
    if (handler == handlers.end()) return OBU_EREFUSED;
    VtcmContext* context = arbiter_.find(call.word(0));
    return context != nullptr ? (this->*handler->second)(call, *context) : OBU_ENOTFOUND;
  }

  // Every application type sees all of the VTCM.
  int32_t describe_layout(const Call& call) const {
    if (call.word(0) > UINT8_MAX) return OBU_EBADARG;
    const Extent free_block = arbiter_.largest_free_block();
    answer(call, 1, kVtcmSize);
    answer(call, 2, kVtcmStart);
    answer(call, 3, free_block.size);
    answer(call, 4, kVtcmStart + free_block.offset);
    answer(call, 5, 0);
    return OBU_SUCCESS;
  }

  int32_t reserve(const Call& call, std::unique_lock<std::mutex>& lock) {
    const auto attr = call.input<compute_resource_attr>(1);
    const auto described = attr ? context_for(*attr) : std::nullopt;
    if (!described || call.word(4) == 0) return OBU_EBADARG;
    VtcmContext* context = arbiter_.add(*described);
    if (context == nullptr) return OBU_ENOMEM;
    if (attr->cache_mode == 0 && !await_turn(*context, call.word(0), lock)) {
      arbiter_.remove(*context);
      return kUnavailable;
    }
    answer(call, 4, context->id);
    answer(call, 6, context->block.size);
    answer(call, 8, context->alignment);
    return OBU_SUCCESS;
  }

  // A context that is not cached has no queue, so it waits here.
  bool await_turn(VtcmContext& context, uint32_t timeout_us, std::unique_lock<std::mutex>& lock) {
    const VtcmRequest& request = arbiter_.request(context, Kind::kResources, timeout_us != 0);
    const bool granted = arbiter_.grants().wait_for(lock, std::chrono::microseconds(timeout_us),
                                                    [&] { return request.granted; });
    arbiter_.remove(request);
    return granted;
  }

  // A request that waits in the driver cannot be ended from outside.
  int32_t release(const Call& /*call*/, VtcmContext& context) {
    if (is_being_reserved(context)) return kOutOfTurn;
    arbiter_.remove(context);
    return OBU_SUCCESS;
  }

  int32_t lend_back(const Call& /*call*/, VtcmContext& context) {
    if (is_being_reserved(context)) return kOutOfTurn;
    arbiter_.give_back(context);
    return OBU_SUCCESS;
  }

  bool is_being_reserved(const VtcmContext& context) const {
    return context.attr.cache_mode == 0 && arbiter_.has_request(context);
  }

  int32_t map(const Call& call, VtcmContext& context) {
    if (context.address != 0) return kOutOfTurn;
    if (context.block.size == 0) return call.output(2, uint32_t{0});
    const uintptr_t start = call.word(1);
    if (start % context.alignment != 0 || !address_space().back(start, context.block.size, -1, 0)) {
      return OBU_EBADARG;
    }
    context.address = start;
    return call.output(2, start);
  }

  int32_t acquire(const Call& call, VtcmContext& context) {
    if (arbiter_.has_request(context) || context.state == State::kPreempted) return kOutOfTurn;
    if (context.block.size != 0 && context.address == 0) return kOutOfTurn;
    context.may_be_disturbed = call.word(5) != 0;
    return context.holds() ? OBU_SUCCESS : ask(context, Kind::kResources, call.pointer<uint64_t>(2));
  }

  // A context that will not wait keeps what it has.
  int32_t yield(const Call& call, VtcmContext& context) {
    if (context.holds() && !arbiter_.has_request(context) && arbiter_.has_rival(context)) {
      if (context.locked) return kOutOfTurn;
      if (call.word(2) == 0) return kUnavailable;
      arbiter_.give_back(context);
    }
    return acquire(call, context);
  }

  // The plain lock sends no time-out, and so never waits.
  int32_t lock(const Call& call, VtcmContext& context) {
    if (context.attr.rud == 0) return OBU_EBADARG;
    if (context.state == State::kIdle || context.locked || arbiter_.has_request(context)) return kOutOfTurn;
    if (call.word(4) != 0 && !map_busy_page(call.word(4), call.word(5))) return OBU_EBADARG;
    return ask(context, Kind::kCoprocessor, call.word(2) != 0 ? call.pointer<uint64_t>(3) : nullptr);
  }

  int32_t unlock(const Call& /*call*/, VtcmContext& context) {
    return std::exchange(context.locked, false) ? OBU_SUCCESS : kOutOfTurn;
  }

  // Without a place for the name of its queue, a request does not wait.
  int32_t ask(VtcmContext& context, Kind kind, uint64_t* queue_name) {
    VtcmRequest& request = arbiter_.request(context, kind, queue_name != nullptr);
    if (request.granted || queue_name == nullptr) {
      const bool granted = request.granted;
      arbiter_.remove(request);
      return granted ? OBU_SUCCESS : kUnavailable;
    }
    arbiter_.enqueue(request);
    *queue_name = request.name;
    if (context.state == State::kPreempted) return port::kVtcmQueuedRetryNow;
    return arbiter_.anybody_gives_way() ? port::kVtcmQueuedRetryLater : port::kVtcmQueued;
  }

  int32_t withdraw(const Call& call) {
    const VtcmRequest* request = arbiter_.find_queued(call.input<uint64_t>(0).value_or(0));
    if (request == nullptr) return OBU_ENOTFOUND;
    answer(call, 2, request->granted ? 1 : 0);
    arbiter_.remove(*request);
    return OBU_SUCCESS;
  }

  // Every change is acted on at once, so a retry has nothing to add, and does not ask for another.
  int32_t follow_up(const Call& call) {
    const VtcmRequest* request = arbiter_.find_queued(call.two_words(0));
    if (request == nullptr) return OBU_ENOTFOUND;
    if (!request->granted) return port::kVtcmQueued;
    if (static_cast<VtcmMethod>(call.method()) == VtcmMethod::kConfirm) arbiter_.remove(*request);
    return OBU_SUCCESS;
  }

  int32_t acknowledge(const Call& call, VtcmContext& context) {
    const bool was_due = static_cast<VtcmMethod>(call.method()) == VtcmMethod::kPreemptionDone
                             ? arbiter_.stopped(context)
                             : arbiter_.restored(context);
    return was_due ? OBU_SUCCESS : kOutOfTurn;
  }

  int32_t answer_backup(const Call& call) {
    const uint32_t id = call.word(0);
    if (arbiter_.backed_up(id, static_cast<VtcmMethod>(call.method()) == VtcmMethod::kBackupDone)) {
      return OBU_SUCCESS;
    }
    return arbiter_.find(id) != nullptr ? kOutOfTurn : OBU_ENOTFOUND;
  }

  int32_t is_wanted(const Call& /*call*/, VtcmContext& context) {
    return context.wanted ? port::kVtcmWanted : port::kVtcmNotWanted;
  }

  int32_t set_priority(const Call& call, VtcmContext& context) {
    if (call.word(1) > VURO_PRIORITY_LEAST_URGENT) return OBU_EBADARG;
    context.priority = call.word(1);
    return OBU_SUCCESS;
  }

  int32_t set_engine(const Call& call, VtcmContext& context) {
    context.attr.ceng_handle = call.word(1);
    return OBU_SUCCESS;
  }

  std::mutex mutex_;
  VtcmArbiter arbiter_;
};

}  // namespace

Driver& vtcm_manager_driver() { return instance_of<VtcmManager>(); }

bool vtcm_manager_is_empty() { return instance_of<VtcmManager>().empty(); }

void send_vtcm_command(const port::vtcm_callback_message& message) {
  instance_of<VtcmManager>().send(message);
}

}  // namespace kandrel::host
