#include "performance/tarsel/src/compute_context.h"

#include <array>
#include <cstring>
#include <utility>

namespace kandrel {
namespace {

constexpr Status kCallbackTaken = 1;
constexpr Status kNoCallback = 1;
constexpr Status kAnotherCallback = 2;
constexpr Status kNoRecord = 2;

// Every event, and all but those of the callback thread.
constexpr std::array<uint64_t, 2> crm_prof_log_mask = {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFF807FF};

static_assert(offsetof(crm_profiling_record, ticks) == 8 && sizeof(crm_profiling_record) == 56);
static_assert(offsetof(crm_preempt_data, preempted_ticks) == 8 && sizeof(crm_preempt_data) == 24);

constinit std::array<ComputeContext, port::kMaxComputeContexts> context_table{};
constinit std::atomic<compute_res_preemption_callback> user_callback_ptr = nullptr;

}  // namespace

void Profiler::attach(const compute_resource_attr& attr) {
  const std::lock_guard guard(mutex_);
  const bool wanted = attr.version > CRM_ATTR_VERSION_BASIC && attr.profiling_count != 0;
  ring_ = wanted ? static_cast<uint8_t*>(attr.profiling_buffer) : nullptr;
  count_ = attr.profiling_count;
  next_ = 0;
  mask_ = crm_prof_log_mask[attr.profiling_selector != 0 ? 1 : 0];
}

void Profiler::detach() {
  const std::lock_guard guard(mutex_);
  ring_ = nullptr;
}

void Profiler::record(uint32_t event) {
  if (ring_.load(std::memory_order_relaxed) == nullptr) return;
  const std::lock_guard guard(mutex_);
  if (ring_ == nullptr || (mask_ >> event & 1) == 0) return;
  const crm_profiling_record entry{event, 0, vuro_sysclock_get_hw_ticks(), vuro_get_core_pcycles()};
  std::memcpy(ring_.load() + next_ * sizeof entry, &entry, offsetof(crm_profiling_record, unwritten));
  next_ = (next_ + 1) % count_;
}

void ComputeContext::announce(uint32_t event) const {
  const compute_res_preemption_callback callback = user_callback_ptr;
  if (callback != nullptr && granted.length != 0) {
    callback(event, reinterpret_cast<void*>(granted.start), granted.length, group);
  }
}

void ComputeContext::give_back() {
  allocated = false;
  preempted = false;
  rud_lock = RudLock::kNone;
  statistics.count = 0;
  statistics.preempted = statistics.overhead = statistics.copying = statistics.started = 0;
  if (std::exchange(section_held, false)) critical_section.reset();
}

ComputeContext* crm_get_context(uint32_t id) {
  const uint32_t index = context_index(id);
  return index < context_table.size() ? &context_table[index] : nullptr;
}

extern "C" {

int compute_res_register_preemption_cb(compute_res_preemption_callback callback) {
  compute_res_preemption_callback none = nullptr;
  if (!user_callback_ptr.compare_exchange_strong(none, callback)) {
    VTCM_ERROR("Attempt for user callback registration failed as callback function was already registered");
    return kCallbackTaken;
  }
  VTCM_TRACE("User callback for pre-emption registered");
  return OBU_SUCCESS;
}

int compute_res_deregister_preemption_cb(compute_res_preemption_callback callback) {
  compute_res_preemption_callback registered = callback;
  if (user_callback_ptr.compare_exchange_strong(registered, nullptr)) {
    VTCM_TRACE("User callback for pre-emption deregistered");
    return OBU_SUCCESS;
  }
  if (registered != nullptr) {
    VTCM_ERROR("Attempt for user callback deregistration failed, incorrect callback provided");
    return kAnotherCallback;
  }
  VTCM_ERROR("Attempt for user callback deregistration failed as callback function was already deregistered");
  return kNoCallback;
}

int crm_get_preempt_data(uint32_t id, crm_preempt_data* data) {
  if (data == nullptr) return CRM_EINVALID;
  const ComputeContext* context = crm_get_context(id);
  if (context == nullptr) return kNoRecord;
  data->count = context->statistics.count;
  data->preempted_ticks = context->statistics.preempted;
  data->overhead_ticks = context->statistics.overhead;
  return OBU_SUCCESS;
}

}  // extern "C"

}  // namespace kandrel
