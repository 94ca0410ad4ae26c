/*
 * Takes VTCM away from a compute context and gives it back, as the manager commands. preempt
 * closes the critical section and acknowledges, back_up copies regions into the backup buffer, and
 * restore copies a region back and lets the client continue. Each command checks under the
 * context's mutex that the message's id still matches, since the context may have changed hands.
 * The preempted and section_held flags carry the state from one command to the next.
 */
#include "performance/tarsel/src/preemption.h"

#include <algorithm>
#include <utility>

#include "platform/base/bounds.h"
#include "platform/base/scope.h"
#include "platform/kandrel_heap/heap.h"
#include "port/compute.h"
#include "port/processor.h"

namespace kandrel {
namespace {

using port::dma_descriptor;

// One descriptor serves all contexts, while the mutex belongs to a single context, so copies must
// run one at a time.
constinit dma_descriptor dma_desc{};

uint64_t ticks_since(uint64_t start) { return vuro_sysclock_get_hw_ticks() - start; }

void dma_copy(uintptr_t destination, uintptr_t source, uint32_t length, uint32_t direction) {
  // Pieces are whole pages, so each later piece keeps the page offset of the first. With a mask of
  // 0xFFFFFF and pages of 0x1000, the longest piece is 0xFFF000, and a copy of 0x1000000 takes
  // that piece and one of 0x1000.
  constexpr uint32_t kLongestCopy = align_down(dma_descriptor::kLengthMask, kPageSize);
  for (uint32_t done = 0; done < length;) {
    const uint32_t piece = std::min(length - done, kLongestCopy);
    dma_desc.source = source + done;
    dma_desc.destination = destination + done;
    // Written last, with release order, so the addresses are in place before the control word. It
    // also overwrites the done mark of the previous piece, which the wait below would otherwise
    // take for this one's.
    dma_desc.control.store(piece | direction, std::memory_order_release);
    port::start_dma(dma_desc);
    while ((dma_desc.control.load(std::memory_order_acquire) & dma_descriptor::kDone) == 0) port::pause();
    done += piece;
  }
}

bool region_is_inside(const ComputeContext& context, const CallbackMessage& message) {
  // The lower bound is tested first so that the subtraction can't go below zero.
  return message.region_address >= context.granted.start &&
         fits(message.region_address - context.granted.start, message.region_size, context.granted.length);
}

// The region's place in the backup buffer, which may end before the grant does.
AddressRange backup_of_region(const ComputeContext& context, const CallbackMessage& message) {
  // Both values are clamped to the buffer. With a grant of 0x4000 and a buffer of 0x3000, a region
  // of 0x2000 at offset 0x2000 keeps only 0x1000 bytes, and one at offset 0x3000 keeps none.
  // Backup and restore both use this function, so the bytes return to where they came from.
  const uint32_t offset = std::min(message.region_address - context.granted.start, context.backup.length);
  return {context.backup.start + offset, std::min(message.region_size, context.backup.length - offset)};
}

void crash_unless_used(const ComputeContext& context, uint32_t id) {
  if (context.ever_used) return;
  VTCM_ERROR("Backup VTCM triggered on context (0x%X) while it's not initialized", id);
  vuro_exception_raise_fatal();
}

// Tries to keep the client out of its critical section, waiting at most timeout_us for the lock
// and again for the holder's event. A failed wait is logged but not returned, so preempt goes on
// regardless.
void close_critical_section(ComputeContext& context, const CallbackMessage& message) {
  // A command that was repeated must not make this thread wait for itself.
  int result = context.section_held ? VURO_OK : context.critical_section.lock_within(message.timeout_us);
  context.section_held = result == VURO_OK;
  if (result != VURO_OK) {
    VTCM_ERROR("Deferred pre-emption wait on RUD critical section failed (%d us) on context 0x%X, result %d",
               message.timeout_us, message.context, result);
  }
  if (context.rud_lock != RudLock::kWithBusyPage || !is_busy_page(message.busy_frame)) return;

  const int waited = vuro_thread_wait_event(context.lock_holder, port::kSectionEndEvent, message.timeout_us);
  // A good second wait must not hide a failure of the first, so only an error replaces the result.
  if (waited != VURO_OK) result = waited;
  if (result != VURO_OK) {
    VTCM_ERROR(
        "Deferred pre-emption wait on RUD critical section failed (%d us) on context 0x%X, tid 0x%X, result "
        "%d",
        message.timeout_us, message.context, context.lock_holder, result);
  }
}

void open_critical_section(ComputeContext& context) {
  // Unlocks only if the lock was really obtained, and only once, so this may follow a wait that
  // timed out.
  if (std::exchange(context.section_held, false)) context.critical_section.unlock();
}

void make_backup_buffer(ComputeContext& context) {
  const uint32_t size = context.granted.length;
  VTCM_TRACE("Backup Buffer not provided, creating for context: 0x%X, size: 0x%X", context.id.load(), size);
  // The extra bytes leave room to move the start up to the alignment: with an alignment of 0x1000,
  // a block at 0x20010 gives a buffer at 0x21000. The unaligned address is kept as well, because
  // that is the one the heap knows. If the allocation fails, the start stays 0 and back_up refuses
  // the request.
  context.own_backup_block = __wrap_malloc(size + CRM_BACKUP_ALIGNMENT);
  context.backup = {align_up(address_of(context.own_backup_block), CRM_BACKUP_ALIGNMENT), size};
}

void refuse_backup(const ComputeContext& context, const CallbackMessage& message) {
  VTCM_ERROR(
      "Error in VTCM backup request received for 0x%X context, inUse %d, preempted %d, backupBuf 0x%X, VA "
      "0x%X size 0x%X, context VA 0x%X size 0x%X",
      message.context, context.in_use.load(), context.preempted.load(), context.backup.start,
      message.region_address, message.region_size, context.granted.start, context.granted.length);
  call_manager(VtcmMethod::kBackupFailed, message.context, message.region_address, message.region_size);
}

void copy_out(const ComputeContext& context, const CallbackMessage& message) {
  const AddressRange kept = backup_of_region(context, message);
  dma_copy(kept.start, message.vtcm_address, kept.length, dma_descriptor::kFromVtcm);
  // Sent only after dma_copy has seen the last piece finish. It names the full region even where
  // the buffer kept less.
  const Status answer =
      call_manager(VtcmMethod::kBackupDone, message.context, message.region_address, message.region_size);
  if (answer != OBU_SUCCESS) {
    VTCM_ERROR("Failed to send backup done for context 0x%X, VA 0x%X, size 0x%X, result %d", message.context,
               message.region_address, message.region_size, answer);
  } else {
    VTCM_TRACE("Successfully backed up VTCM region (0x%X++0x%X) for context 0x%X", message.region_address,
               kept.length, message.context);
  }
}

void copy_in(ComputeContext& context, const CallbackMessage& message) {
  if (!region_is_inside(context, message)) {
    VTCM_ERROR("Resume called on VA space (0x%X++0x%X) outside context's VA 0x%X++0x%X (0x%X++0x%X)",
               message.region_address, message.region_size, context.granted.start, context.granted.length,
               context.reserved.start, context.reserved.length);
    vuro_exception_raise_fatal();
  }
  // With no buffer nothing was saved, so there is nothing to copy and the context just resumes.
  if (context.backup.start == 0) return;
  const uint64_t start = vuro_sysclock_get_hw_ticks();
  const AddressRange kept = backup_of_region(context, message);
  dma_copy(message.vtcm_address, kept.start, kept.length, dma_descriptor::kToVtcm);
  context.statistics.copying += ticks_since(start);
  VTCM_TRACE("Restored VTCM region (0x%X++0x%X) for context 0x%X", message.region_address, kept.length,
             message.context);
}

// The flag is cleared and the client told before the section opens, so a thread waiting to enter
// finds the context already resumed. All this happens even if the manager's answer is a failure,
// which is reported afterwards.
void resume(ComputeContext& context, uint32_t id) {
  const Status answer = call_manager(VtcmMethod::kRestoreDone, id);
  context.preempted = false;
  context.announce(CRM_RESUMED);
  open_critical_section(context);
  if (answer != OBU_SUCCESS) {
    VTCM_ERROR("Failed to resumeof context 0x%X during preemption: result: %d", id, answer);
    crash_if_debugging();
  }
}

}  // namespace

void request_release(ComputeContext& context, const CallbackMessage& message) {
  const uint32_t id = message.context;
  if (!context.ever_used) {
    return VTCM_ERROR("pre-emption triggered on context (0x%X) while it's not initialized", id);
  }
  const std::lock_guard guard(context.mutex);
  if (!context.is_running_as(id)) {
    return VTCM_HIGH("Preemption triggered on context 0x%X but found 0x%X, in use: %d, allocated: %d", id,
                     context.id.load(), context.in_use.load(), context.allocated.load());
  }
  // Both are copied while the mutex is held, because they may change once it is released for the
  // callback.
  const compute_resource_release_callback callback = context.release_callback;
  void* client_context = context.client_context;
  if (callback == nullptr) {
    return VTCM_ERROR("Release callback triggered on context 0x%x without callback function", id);
  }
  // The callback may call functions that take this mutex, so it runs without it. This object is
  // destroyed before the guard, so the mutex is held again when the guard unlocks it.
  const Unlocked unlocked(context.mutex);
  callback(id, client_context);
}

void preempt(ComputeContext& context, const CallbackMessage& message) {
  const uint32_t id = message.context;
  if (!context.ever_used) {
    return VTCM_ERROR("deferred pre-emption triggered on context (0x%X) while it's not initialized", id);
  }
  // Created before the guard, so the profiled step includes the wait for the mutex.
  const ProfiledStep step(context.profiler, CRM_EVENT_PREEMPT);
  const std::lock_guard guard(context.mutex);
  if (!context.is_running_as(id)) {
    return VTCM_ERROR(
        "Deferred Preemption triggered on context 0x%X but found 0x%X, in use: %d, allocated: %d", id,
        context.id.load(), context.in_use.load(), context.allocated.load());
  }
  PreemptionStatistics& statistics = context.statistics;
  statistics.started = vuro_sysclock_get_hw_ticks();
  close_critical_section(context, message);
  context.announce(CRM_PREEMPTED);
  // The manager hears of the preemption only after the section was closed and the client told. If
  // the acknowledgement fails, the section reopens and preempted stays false, so later backup and
  // restore commands are turned down.
  if (const Status answer = call_manager(VtcmMethod::kPreemptionDone, id); answer != OBU_SUCCESS) {
    VTCM_ERROR("Deferred pre-emption ack from SRM says failure: %d", answer);
    return open_critical_section(context);
  }
  context.preempted = true;
  statistics.overhead += ticks_since(statistics.started);
  ++statistics.count;
}

void back_up(ComputeContext& context, const CallbackMessage& message) {
  const uint64_t start = vuro_sysclock_get_hw_ticks();
  const uint32_t id = message.context;
  crash_unless_used(context, id);
  const ProfiledStep step(context.profiler, CRM_EVENT_BACKUP);
  const std::lock_guard guard(context.mutex);
  VTCM_TRACE("Backup VTCM request received for 0x%X context on VA 0x%X++0x%X", id, message.region_address,
             message.region_size);
  const bool expected = context.id == id && context.in_use && context.preempted;
  // A buffer is made only for a request that fits the context's state, and it then serves the
  // later regions too.
  if (expected && context.backup.start == 0) make_backup_buffer(context);
  VTCM_TRACE("Context: 0x%X, backupbuf: 0x%X, backupsize: 0x%X", id, context.backup.start,
             context.backup.length);
  if (!expected || context.backup.start == 0 || message.region_size == 0 ||
      !region_is_inside(context, message)) {
    return refuse_backup(context, message);
  }
  copy_out(context, message);
  const uint64_t spent = ticks_since(start);
  // Copying is also part of the overhead, so the two totals must not be added together.
  context.statistics.copying += spent;
  context.statistics.overhead += spent;
}

void restore(ComputeContext& context, const CallbackMessage& message) {
  const uint64_t start = vuro_sysclock_get_hw_ticks();
  const uint32_t id = message.context;
  crash_unless_used(context, id);
  const ProfiledStep step(context.profiler, CRM_EVENT_RESTORE);
  const std::lock_guard guard(context.mutex);
  if (context.id != id || !context.preempted) {
    return VTCM_ERROR("Resume triggered on context 0x%x but found 0x%x (%d)", id, context.id.load(),
                      context.preempted.load());
  }
  // A region size of 0 means that there is nothing to copy, only a context to resume.
  if (message.region_size != 0) copy_in(context, message);
  resume(context, id);

  PreemptionStatistics& statistics = context.statistics;
  statistics.overhead += ticks_since(start);
  // Measured from the start time that preempt stored, so it covers the whole time from that
  // command to here.
  statistics.preempted += ticks_since(statistics.started);
  VTCM_TRACE(
      "Context switching stats: num_preemptions %d, preempt overhead: 0x%X, spillfill overhead: 0x%X, "
      "preempted time: 0x%X",
      statistics.count.load(), static_cast<uint32_t>(statistics.overhead),
      static_cast<uint32_t>(statistics.copying), static_cast<uint32_t>(statistics.preempted));
}

}  // namespace kandrel
