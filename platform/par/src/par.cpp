#include "platform/par/par.h"

#include <algorithm>
#include <atomic>
#include <span>

#include "platform/base/bounds.h"
#include "platform/base/list.h"
#include "platform/base/mutex.h"
#include "platform/base/scope.h"
#include "platform/base/thread.h"
#include "platform/kandrel_heap/heap.h"

namespace kandrel {
namespace {

constexpr int32_t kDefaultLimit = 4;
constexpr uint16_t kWorkerPriority = 64;
constexpr uint32_t kWorkerStackSize = 8 * kKiB;

// A word that threads sleep on while it is 0.
using Event = std::atomic<uint32_t>;

struct Job : NorveNode {
  ParJob function = nullptr;
  void* argument = nullptr;
  Event done = 0;
};

enum WorkerState : uint32_t { kResting, kWoken, kToldToExit };

struct Worker : NorveNode {
  std::unique_ptr<void, HeapDeleter<rpc_stack_free>> stack;
  vuro_thread_t thread = 0;
  Event state = kResting;
  Job* job = nullptr;  // never null in a busy worker while the mutex is free
};

struct Pool {
  PiMutex mutex;  // guards the pool, its jobs and its workers
  int32_t limit = kDefaultLimit;
  int32_t workers = 0;  // started and not exited; one that has just been woken is in no list
  bool disabled = false;
  Event worker_exited = 0;
  Norve<Job> pending, finished, spare;
  Norve<Worker> idle, busy, exited;
};

constinit Pool pool;

void set_event(Event& event, uint32_t value = 1) {
  event = value;
  vuro_futex_wake(&event, VURO_FUTEX_WAKE_ALL);
}

// Lets go of the pool's mutex meanwhile.
void await(const Event& event) {
  const Unlocked unlocked(pool.mutex);
  while (event == 0) vuro_futex_wait(&event, 0);
}

void move_to(auto& list, auto& element) {
  element.unlink();
  list.push_back(element);
}

void rest_until_woken(Worker& worker) {
  if (worker.state == kResting) {
    move_to(pool.idle, worker);
    TRACE_LOW("waiting %p %d", &worker, pool.disabled);
    await(worker.state);
    TRACE_LOW("woke %p", &worker);
  }
  if (worker.state == kWoken) worker.state = kResting;
  move_to(pool.busy, worker);
}

void run_job(Worker& worker, Job& job) {
  worker.job = &job;
  {
    const Unlocked unlocked(pool.mutex);
    job.function(job.argument);
  }
  worker.job = nullptr;
  TRACE_HIGH("completed %p", &job);
  pool.finished.push_back(job);
  set_event(job.done);
}

void work_until_dismissed(Worker& worker) {
  const std::lock_guard guard(pool.mutex);
  do {
    rest_until_woken(worker);
    while (Job* job = pool.pending.pop_front()) run_job(worker, *job);
  } while (worker.state != kToldToExit && pool.workers <= pool.limit && !pool.disabled);
  move_to(pool.exited, worker);
  --pool.workers;
  set_event(pool.worker_exited);
}

void thread_run(void* record) {
  Worker& worker = *static_cast<Worker*>(record);
  work_until_dismissed(worker);
  LOG_HIGH("%s: exiting tidV 0x%x, stack ptr 0x%p\n", __func__, worker.thread, worker.stack.get());
}

Status thread_new_locked() {
  auto worker = make_rpc<Worker>();
  REQUIRE(worker, OBU_ENOMEM);
  worker->stack.reset(rpc_stack_calloc(1, kWorkerStackSize));
  REQUIRE(worker->stack, OBU_ENOMEM);
  const ThreadOptions options{"ZEB_par_thread_", kWorkerPriority, worker->stack.get(), kWorkerStackSize};
  REQUIRE(start_thread(worker->thread, options, thread_run, worker.get()) == VURO_OK, OBU_EWORKER);
  LOG_HIGH("%s done with tidV 0x%x, stack ptr 0x%p for size %u", __func__, worker->thread,
           worker->stack.get(), kWorkerStackSize);
  ++pool.workers;
  pool.idle.push_back(*worker.release());
  return OBU_SUCCESS;
}

RpcPtr<Worker> take_exited_worker() {
  const std::lock_guard guard(pool.mutex);
  return RpcPtr<Worker>(pool.exited.pop_front());
}

// Called without the mutex.
void threads_gc() {
  TRACE_LOW("threads_gc");
  while (const RpcPtr<Worker> worker = take_exited_worker()) {
    TRACE_LOW("joining %p %x", worker.get(), worker->thread);
    vuro_thread_join(worker->thread, nullptr);
    TRACE_LOW("joined %p\n", worker.get());
  }
}

void wake_idle_workers() {
  for (Worker& worker : pool.idle) {
    if (worker.state != kResting) {
      TRACE_HIGH("jobstart = 1, not waking.. %p\n", &worker);
      continue;
    }
    TRACE_HIGH("waking.. %p\n", &worker);
    worker.unlink();
    set_event(worker.state, kWoken);
  }
}

RpcPtr<Job> take_job_record() {
  RpcPtr<Job> job(pool.spare.pop_front());
  if (!job) job = make_rpc<Job>();
  if (!job) crash_on_err_code(OBU_ENOMEM);
  return job;
}

// The arguments that one collect asks for.
struct Wanted {
  std::span<void* const> arguments;
  int32_t* flags;

  // Null when the job is somebody else's.
  int32_t* flag_of(const Job& job) const {
    const auto match = std::find(arguments.begin(), arguments.end(), job.argument);
    return match == arguments.end() ? nullptr : &flags[match - arguments.begin()];
  }

  bool awaits(const Job& job) const {
    for (size_t i = 0; i < arguments.size(); ++i) {
      if (arguments[i] == job.argument && flags[i] == 0) return true;
    }
    return false;
  }
};

int32_t collect_finished(const Wanted& wanted) {
  int32_t collected = 0;
  for (Job& job : pool.finished) {
    int32_t* flag = wanted.flag_of(job);
    if (flag == nullptr) continue;
    if (*flag == 0) *flag = 1;
    TRACE_LOW("collected %p\n", &job);
    move_to(pool.spare, job);
    ++collected;
  }
  return collected;
}

const Job* find_unfinished(const Wanted& wanted) {
  if (const Job* job = pool.pending.find_if([&](const Job& j) { return wanted.awaits(j); })) return job;
  const Worker* worker = pool.busy.find_if([&](const Worker& w) { return wanted.awaits(*w.job); });
  return worker != nullptr ? worker->job : nullptr;
}

void free_jobs(Norve<Job>& jobs) {
  while (Job* job = jobs.pop_front()) rpc_free(job);
}

void pool_deinit() {
  TRACE_LOW("pool_dtor start\n");
  ZEB_par_disable();
  const std::lock_guard guard(pool.mutex);
  FATAL_UNLESS(pool.busy.empty(), "pool.busy.empty()");
  FATAL_UNLESS(pool.idle.empty(), "pool.idle.empty()");
  FATAL_UNLESS(pool.exited.empty(), "pool.exited.empty()");
  for (Norve<Job>* jobs : {&pool.pending, &pool.finished, &pool.spare}) free_jobs(*jobs);
  pool.limit = kDefaultLimit;
  pool.disabled = false;
  TRACE_LOW("pool_dtor end\n");
}

}  // namespace

// The pool is ready from the moment that the image is loaded.
DEFINE_PLATFORM_LIB(ZEB_pool, nullptr, pool_deinit)

Status ZEB_par_post(ParJob function, void* argument) {
  const ScopeExit reap(threads_gc);
  const std::lock_guard guard(pool.mutex);
  REQUIRE(!pool.disabled, OBU_EEXITING);
  RpcPtr<Job> job = take_job_record();
  REQUIRE(job, OBU_EDELIVERED);
  if (pool.workers < pool.limit && pool.idle.empty()) {
    if (const Status status = thread_new_locked(); status != OBU_SUCCESS) {
      LOG_ERROR("%s: Unable to create thread", __func__);
      return status;
    }
  }
  job->function = function;
  job->argument = argument;
  job->done = 0;
  TRACE_HIGH("posting %p", job.get());
  pool.pending.push_back(*job.release());
  wake_idle_workers();
  return OBU_SUCCESS;
}

Status ZEB_par_collect(void* const* arguments, int32_t* flags, int32_t count, int32_t* collected) {
  const Wanted wanted{{arguments, static_cast<size_t>(std::max(count, 0))}, flags};
  const ScopeExit reap(threads_gc);
  const std::lock_guard guard(pool.mutex);
  int32_t finished = 0;
  while ((finished = collect_finished(wanted)) == 0) {
    const Job* job = find_unfinished(wanted);
    if (job == nullptr) {
      LOG_ERROR("no matching pending jobs, collect would deadlock");
      return OBU_EDELIVERED;
    }
    await(job->done);
  }
  *collected += finished;
  return OBU_SUCCESS;
}

void ZEB_par_block() {
  const std::lock_guard guard(pool.mutex);
  ++pool.limit;
}

void ZEB_par_unblock() {
  const std::lock_guard guard(pool.mutex);
  --pool.limit;
}

void ZEB_par_enable() {
  const std::lock_guard guard(pool.mutex);
  pool.disabled = false;
}

void ZEB_par_disable() {
  TRACE_HIGH("ZEB_par_disable");
  {
    const std::lock_guard guard(pool.mutex);
    pool.disabled = true;
    while (const int32_t remaining = pool.workers) {
      for (Worker& worker : pool.idle) set_event(worker.state, kToldToExit);
      for (Worker& worker : pool.busy) set_event(worker.state, kToldToExit);
      pool.worker_exited = 0;
      TRACE_HIGH("waiting for disable %d", remaining);
      await(pool.worker_exited);
      TRACE_HIGH("done waiting for disable %d", remaining);
    }
  }
  threads_gc();
  TRACE_HIGH("done ZEB_par_disable");
}

}  // namespace kandrel
