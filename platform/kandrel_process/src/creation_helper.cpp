#include "platform/kandrel_process/src/creation_helper.h"

#include <array>

#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/uprocess.h"
#include "platform/par/par.h"

namespace kandrel {
namespace {

struct JobSlot : NorveNode {
  uprocess* process = nullptr;
  ThreadRequest request;
};

constexpr size_t kMostPendingRequests = 32;
using JobSlots = std::array<JobSlot, kMostPendingRequests>;

struct CreationHelper {
  Mutex mutex;  // guards the two lists, which the semaphores count
  Norve<JobSlot> free_list;
  Norve<JobSlot> job_list;
  vuro_sem_t free_sem{};
  vuro_sem_t job_sem{};  // a count without a job ends the helper
  JobSlots* slots = nullptr;
  bool initialised = false;
  std::atomic<bool> exited = false;
};

constinit CreationHelper uHelper;

JobSlot* take_slot(Norve<JobSlot>& list) {
  const std::lock_guard guard(uHelper.mutex);
  return list.pop_front();
}

void give_slot(Norve<JobSlot>& list, vuro_sem_t& count, JobSlot& slot) {
  {
    const std::lock_guard guard(uHelper.mutex);
    list.push_back(slot);
  }
  vuro_sem_add(&count, 1);
}

void kandrel_uthread_helper(void* /*identity*/) {
  for (;;) {
    vuro_sem_down(&uHelper.job_sem);
    JobSlot* job = take_slot(uHelper.job_list);
    if (job == nullptr) break;

    const uint32_t tidA = job->request.tidA;
    TRACE_HIGH("kandrel_uthread_dispatch new thread tidA: %d", tidA);
    const Status status =
        is_process_exiting() ? OBU_EEXITING : kandrel_uthread_create(*job->process, job->request);
    if (status != OBU_SUCCESS)
      TRACE_HIGH("Error 0x%x: %s: thread create failed for tidA %d", status, __func__, tidA);
    job->process->send(QueueMethod::kThreadStatus, tidA, status);
    give_slot(uHelper.free_list, uHelper.free_sem, *job);
  }
  LOG_HIGH("No job posted! %s exiting", __func__);
  uHelper.exited = true;
}

// The pool knows a job by its argument.
void* job_identity() { return reinterpret_cast<void*>(&kandrel_uthread_helper); }

// Unlinks the slots before they are freed.
void forget_slots(JobSlots& slots) {
  for (JobSlot& slot : slots) slot.unlink();
}

Status start_helper() {
  REQUIRE(!uHelper.initialised, OBU_ESTART);
  auto slots = make_stack_pool<JobSlots>();
  REQUIRE(slots, OBU_ENOMEM);

  uHelper.exited = false;
  vuro_sem_init_count(&uHelper.job_sem, 0);
  vuro_sem_init_count(&uHelper.free_sem, 0);
  for (JobSlot& slot : *slots) give_slot(uHelper.free_list, uHelper.free_sem, slot);
  if (const Status status = ZEB_par_post(kandrel_uthread_helper, job_identity()); status != OBU_SUCCESS) {
    forget_slots(*slots);
    return status;
  }
  uHelper.slots = slots.release();
  uHelper.initialised = true;
  return OBU_SUCCESS;
}

}  // namespace

Status kandrel_uthread_helper_init() {
  TRY(LOG_IF_FAILED(start_helper(), "Error 0x%x: %s failed", __func__));
  TRACE_LOW("%s complete", __func__);
  return OBU_SUCCESS;
}

Status kandrel_uthread_helper_post(uprocess& process, const ThreadRequest& request) {
  if (uHelper.exited || vuro_sem_down_timed(&uHelper.free_sem, 0) != VURO_OK) return OBU_ENOTPOSTED;
  JobSlot* job = take_slot(uHelper.free_list);
  if (job == nullptr) {
    return LOG_IF_FAILED(OBU_ENOTFOUND,
                         "Error 0x%x: %s: unable to post thread create job for tidA %d, pidA %u",
                         "kandrel_uthread_dispatch", request.tidA, request.pidA);
  }
  job->process = &process;
  job->request = request;
  give_slot(uHelper.job_list, uHelper.job_sem, *job);
  return OBU_SUCCESS;
}

void kandrel_uthread_helper_stop() {
  if (uHelper.initialised) vuro_sem_add(&uHelper.job_sem, 1);
}

void kandrel_uthread_helper_deinit() {
  if (!uHelper.initialised) return;
  kandrel_uthread_helper_stop();
  void* const identity = job_identity();
  int32_t finished = 0;
  int32_t collected = 0;
  ZEB_par_collect(&identity, &finished, 1, &collected);

  const StackPoolPtr<JobSlots> slots(std::exchange(uHelper.slots, nullptr));
  forget_slots(*slots);
  uHelper.initialised = false;
}

}  // namespace kandrel
