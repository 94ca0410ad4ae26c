#include "platform/olmimsgd/src/legacy_mode.h"

#include <kandrel/mmap.h>

#include "platform/ZEB_utils/panic.h"
#include "platform/apps_mem/apps_mem.h"
#include "platform/base/bounds.h"
#include "platform/base/scope.h"
#include "platform/base/thread.h"
#include "platform/base/time.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/reverse_call.h"
#include "platform/listener/stub.h"

namespace kandrel {
namespace {

constexpr uint16_t kThreadPriority = 192;
constexpr uint32_t kThreadStackSize = 4 * kKiB;
constexpr uint32_t kMostDrained = 100;

constexpr uint8_t kRoutines[] = {0};
constexpr stub::Interface<LogReceiverMethod> olmimsgd_apps(kLogReceiverName, kRoutines);

Status olmimsgd_apps_log(const msgd_log_record& record) {
  return olmimsgd_apps.call(LogReceiverMethod::kLog, {stub::in_bytes(&record, sizeof record)});
}

Status send_exit_notice() {
  static constexpr char kText[] = "Logcat processing thread exiting";
  msgd_log_record notice{};
  std::memcpy(reinterpret_cast<char*>(&notice) + offsetof(msgd_log_record, domain), kText, sizeof kText);
  return olmimsgd_apps_log(notice);
}

}  // namespace

Status LegacyMode::start(int32_t heapid, uint32_t ion_flags, uint32_t size, uint32_t& vapps) {
  if (Phase absent = Phase::kAbsent; !phase_.compare_exchange_strong(absent, Phase::kStarting))
    return OBU_SUCCESS;
  ScopeExit give_up([this] { phase_ = Phase::kAbsent; });
  TRY(map_slots(heapid, ion_flags, size, vapps));
  give_up.dismiss();
  launch_logging_thread();
  phase_ = Phase::kRunning;
  return OBU_SUCCESS;
}

Status LegacyMode::map_slots(int32_t heapid, uint32_t ion_flags, uint32_t size, uint32_t& vapps) {
  const auto length = static_cast<int32_t>(size);
  uint32_t volmi = 0;
  TRY(apps_mem_request_map(heapid, ion_flags, 0, 0, length, &vapps, &volmi));
  REQUIRE(volmi != 0, OBU_ERPCHEAP);
  ScopeExit give_back([&] { apps_mem_request_unmap(volmi, length); });
  TRY(olmi_addref_mmap(volmi, size, 0));
  give_back.dismiss();
  slots_ = {pointer_to<msgd_log_record>(volmi), size / sizeof(msgd_log_record)};
  buffer_size_ = size;
  return OBU_SUCCESS;
}

Status LegacyMode::launch_logging_thread() {
  stack_ = __wrap_malloc(kThreadStackSize);
  const ThreadOptions options{
      .name = "msgd", .priority = kThreadPriority, .stack = stack_, .stack_size = kThreadStackSize};
  const auto run = [](void* self) { static_cast<LegacyMode*>(self)->log_message_worker(); };
  const int result = stack_ != nullptr ? start_thread(thread_, options, run, this) : VURO_OK;
  if (thread_ != 0) return OBU_SUCCESS;
  return FAIL_LOGGED(stack_ != nullptr ? OBU_ETHREADCREATE : OBU_ENOMEM,
                     "Error 0x%x (VuRO err: 0x%x): %s failed", result, __func__);
}

Status LegacyMode::stop() {
  std::unique_lock lock(mutex_);
  const Phase before = phase_;
  if (before == Phase::kRunning) phase_ = Phase::kStopped;
  lock.unlock();
  REQUIRE(before != Phase::kStopped, OBU_ENULL);
  if (before != Phase::kRunning) return OBU_SUCCESS;

  slot_freed_.notify_all();
  slot_filled_.notify_all();
  record_sent_.notify_all();
  if (thread_ != 0) vuro_thread_join(thread_, nullptr);
  __wrap_free(std::exchange(stack_, nullptr));
  const uint32_t volmi = address_of(slots_.data());
  olmi_release_mmap(volmi, buffer_size_);
  return apps_mem_request_unmap(volmi, static_cast<int32_t>(buffer_size_));
}

Status LegacyMode::enqueue(const msgd_log_record& record) {
  const std::lock_guard guard(mutex_);
  while (active() && filled_ == slots_.size()) {
    if (!may_wait_for_slot()) return OBU_ENULL;
    slot_freed_.wait(mutex_);
  }
  if (!active()) return OBU_EEXITING;
  slots_[(oldest_ + filled_++) % slots_.size()] = record;
  slot_filled_.notify_one();
  return OBU_SUCCESS;
}

void LegacyMode::flush(uint64_t bound_us) {
  const uint64_t deadline = now_us() + bound_us;
  const std::lock_guard guard(mutex_);
  const uint64_t target = sent_ + filled_;
  ++flushing_;
  for (uint64_t now = now_us(); sent_ < target && now < deadline && active() && may_wait_for_slot();
       now = now_us()) {
    record_sent_.wait_within(mutex_, deadline - now);
  }
  --flushing_;
}

// A slot comes free only when "msgd" and the listener get to run, and the application still answers. A
// thread that is crashing may hold a lock that they need.
bool LegacyMode::may_wait_for_slot() const {
  return thread_ != 0 && !runs_on(vuro_thread_get_id()) && !is_listener_thread() && !is_process_exiting() &&
         !is_thread_crashing();
}

void LegacyMode::log_message_worker() {
  int failed = 0;
  for (uint32_t drained = 0; drained < kMostDrained;) {
    const msgd_log_record* record = await_record();
    if (record == nullptr) break;
    if (olmimsgd_apps_log(*record) != OBU_SUCCESS) ++failed;
    release_record();
    if (phase_ == Phase::kStopped) ++drained;
  }
  if (send_exit_notice() != OBU_SUCCESS && failed != 0)
    TRACE_LOW("%s: Failed to push %d messages to logcat", __func__, failed);
}

// Null when the mode has stopped and nothing is left.
const msgd_log_record* LegacyMode::await_record() {
  const std::lock_guard guard(mutex_);
  while (filled_ == 0 && phase_ != Phase::kStopped) slot_filled_.wait(mutex_);
  return filled_ != 0 ? &slots_[oldest_] : nullptr;
}

void LegacyMode::release_record() {
  const std::lock_guard guard(mutex_);
  oldest_ = (oldest_ + 1) % slots_.size();
  --filled_;
  ++sent_;
  slot_freed_.notify_one();
  if (flushing_ != 0) record_sent_.notify_all();
}

}  // namespace kandrel
