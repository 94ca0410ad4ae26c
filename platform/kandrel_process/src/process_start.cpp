// The main thread's work between the start of the platform libraries and their stop.
#include <cstring>

#include "platform/exports/platform_zox.h"
#include "platform/exports/power_votes.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_heap/page_pool.h"
#include "platform/kandrel_heap/user_heap.h"
#include "platform/kandrel_jov/trace.h"
#include "platform/kandrel_process/process.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/creation_helper.h"
#include "platform/kandrel_process/src/uprocess.h"
#include "platform/kandrel_timeline/timeline.h"
#include "platform/olmimsgd/olmimsgd.h"
#include "platform/par/par.h"

namespace kandrel {
namespace {

constexpr char kStart[] = "kandrel_uprocess_dispatchu";

uint32_t mode_bit(ProcessMode bit) { return kandrel_process_mode & static_cast<uint32_t>(bit); }

Status prepare_main_thread(uthread& thread, thread_info& info) {
  TRY(kandrel_thread_get_info(thread.tidV, info));
  TRACE_MEDIUM("%s starting: %x", kStart, thread.tidV);
  REQUIRE(!thread.done, OBU_EEXITING);
  thread.lbuf.invoke_buf = rpc_calloc(1, kFixedLocalBufferSize);
  REQUIRE(thread.lbuf.invoke_buf != nullptr, OBU_ERPCHEAP);
  thread.lbuf.capacity = kFixedLocalBufferSize;
  return OBU_SUCCESS;
}

// Answers whether the vote holds.
bool cast_default_vote(uint32_t clock_vote) {
  if (clock_vote != 0 && clock_vote != LaunchItems::kNoClockVote) set_loading_vote_corner(clock_vote);
  return LOG_IF_FAILED(kandrel_user_power_set_pd_vote(), "ZEB default power settings failed %d") ==
         OBU_SUCCESS;
}

Status announce(uprocess& process, const thread_info& info) {
  heap_ptrs_type heaps{};
  get_heap_ptr(&heaps);
  TRACE_MEDIUM("%s: uheap 0x%p, rpcheap 0x%p, tsheap 0x%p", kStart, heaps.user, heaps.rpc, heaps.stack_pool);

  const std::lock_guard guard(process.mutex);
  TRACE_MEDIUM("%s calling bix_zox_process_init", kStart);
  const Status status =
      process.send(QueueMethod::kProcessInit, process.thread0.tidV, process.name, &process.thread0.futex,
                   &info, &heaps, &process.announce_word, &process.launch.hlos_pid);
  process.name[sizeof process.name - 1] = '\0';
  TRACE_MEDIUM("%s done bix_zox_process_init %d", kStart, status);
  return status;
}

void read_attributes(uprocess& process) {
  process.priority_ceiling = ZEB_get_thread_priority_ceiling();
  LOG_HIGH("%s: priority ceiling of %s is %u\n", kStart, process.name, process.priority_ceiling);

  uint32_t mode = 0;
  const Status status = LOG_IF_FAILED(kandrel_get_process_attrs(&mode),
                                      "Error 0x%x: %s: kandrel get process attribute failed\n", kStart);
  set_process_mode(status == OBU_SUCCESS ? mode : 0);
  LOG_IF_FAILED(kandrel_get_thread_max_num(&process.max_threads),
                "Error 0x%x: %s: kandrel get process thread maximum number failed\n", kStart);
  set_debug_logging_mode(mode_bit(ProcessMode::kDebugLogging));
  set_jov_tracing_mode(mode_bit(ProcessMode::kTrace));
}

void kandrel_debugger_init() {
  if (!process_mode_has(ProcessMode::kWaitForDebugger) || process_mode_has(ProcessMode::kTopBit)) return;
  LOG_HIGH("%s: waiting for debugger to connect...", __func__);
  ZEB_debug_ptrace(VURO_TRACE_WAIT_FOR_DEBUGGER, 0, nullptr, nullptr);
  LOG_HIGH("%s: debugger connected", __func__);
}

void set_up_thread_groups(uprocess& process) {
  if (g_num_tg <= 1) {
    LOG_HIGH(
        "Thread group feature is disabled for this process, all threads will be created in a single thread "
        "group");
    return;
  }
  LOG_HIGH("Number of thread groups for this process: %d", g_num_tg);
  const Ceilings table = kandrel_get_tg_ceilings(g_num_tg, kandrel_process_mode, g_sys_unsigned_tg_enable);
  FATAL_UNLESS(
      g_num_tg <= table.size() && table[g_num_tg - 1] == table[kDefaultThreadGroup],
      "(uproc->ceilings[KANDREL_FRAMEWORK_THREAD_GROUP] == uproc->ceilings[KANDREL_DEFAULT_THREAD_GROUP])");
  process.ceilings = table.first(g_num_tg);
}

void attach_timeline(kandrel_invoke_process& state) {
  uint64_t address = 0;
  uint32_t size = 0;
  if (const Status status = kandrel_get_timeline_config(&address, &size); status != OBU_SUCCESS) {
    LOG_ERROR("%s: failed to get timeline user buffer (err 0x%x)\n", kStart, status);
    return;
  }
  auto timeline = size != 0 ? make_rpc<kandrel_timeline>() : nullptr;
  if (!timeline) return;
  const MutableBytes ring(pointer_to<uint8_t>(static_cast<uintptr_t>(address)), size);
  if (const Status status = kandrel_timeline_init(*timeline, ring); status != OBU_SUCCESS) {
    LOG_ERROR("%s: failed to initialize timeline user object (err 0x%x)\n", kStart, status);
    return;
  }
  state.timeline = timeline.release();
  TRACE_MEDIUM("%s: Timeline initialized\n", kStart);
}

int apply_quarantine_limits(const void* item) {
  if (item == nullptr) return set_heap_uaf_config(nullptr);
  heap_uaf_config_type limits;
  std::memcpy(&limits, item, sizeof limits);
  return set_heap_uaf_config(&limits);
}

void configure_user_heap(const LaunchItems& launch) {
  const uint32_t leak_mode = kandrel_process_mode >> 19 & 3;
  const uint32_t call_stack_depth = kandrel_process_mode >> 21 & 7;

  if (set_heap_caller_level(heap_caller_level()) != 0) {
    TRACE_MEDIUM("%s: setting caller level to heap failed\n", kStart);
  }
  if (apply_quarantine_limits(launch.heap_uaf_config) != 0) {
    TRACE_MEDIUM("%s: failed to set process heap UAF configuration\n", kStart);
  }
  // A leak mode rules the quarantine out.
  if (const int status = set_leak_detect(leak_mode); status != 0) {
    TRACE_MEDIUM("Error %s: setting leak detection in heap failed with status: %d\n", kStart, status);
    if (enable_heap_uaf(process_mode_has(ProcessMode::kUseAfterFreeDetection) ? 1 : 0) != 0) {
      TRACE_MEDIUM("%s: enabling uaf in heap failed\n", kStart);
    }
  }
  if (const int status = set_call_stack_num(call_stack_depth); status != 0) {
    TRACE_MEDIUM("Error %s: setting call stack num in heap failed with status: %d\n", kStart, status);
  }
}

// Nothing here stops the start: what fails is logged and left at its default.
void configure(uprocess& process) {
  read_attributes(process);
  kandrel_debugger_init();
  set_up_thread_groups(process);
  ZEB_proc_adaptive_qos(process_mode_has(ProcessMode::kAdaptiveQos) ? kQosEveryMethod : kQosModulesOnly);
  configure_user_heap(process.launch);
  if (process_mode_has(ProcessMode::kSystem)) {
    LOG_HIGH("%s: SYSTEM process, launching main thread with tidV 0x%x", kStart, process.thread0.tidV);
  }
  attach_timeline(*process.invoke_state);
}

void stop_serving(uprocess& process) {
  {
    const std::lock_guard guard(process.mutex);
    kandrel_thread_exit_locked(process.thread0);
    mark_process_exiting();
  }
  // Log forwarding cannot stop while it waits for a reverse call, and nobody answers those any more.
  kandrel_uprocess_listener_exit();
  olmimsgd_olmi_deinit();
  kandrel_uprocess_destroy_threads(process);
}

Status start_and_serve(uprocess& process) {
  process.thread0.tidV = vuro_thread_get_id();
  TRY(kandrel_uthread_helper_init());
  kandrel_get_uprocess_shared_buffer(process.launch);
  thread_info info{};
  TRY(prepare_main_thread(process.thread0, info));
  const bool voted = cast_default_vote(process.launch.clock_vote);
  TRY(announce(process, info));
  configure(process);

  kandrel_uthread_dispatch(process.thread0);
  LOG_HIGH("%s: main thread (tidV 0x%x) exiting...", kStart, process.thread0.tidV);
  stop_serving(process);
  if (voted) kandrel_user_power_reset_pd_vote(nullptr);
  return OBU_SUCCESS;
}

void tear_down(uprocess& process) {
  kandrel_uprocess_end_reverse_calls();
  uthread& main_thread = process.thread0;
  {
    const std::lock_guard guard(process.mutex);
    kandrel_thread_exit_locked(main_thread);
  }
  kandrel_uprocess_destroy_threads(process);
  mem_gc_thread_disable();
  gc_thread_dl_disable();
  ZEB_par_disable();
  u2g_client_stop();
  process.send(QueueMethod::kThreadExit, main_thread.tidV, kThreadCollected);
  close_driver(process.bix_handle.exchange(0));

  rpc_free(std::exchange(main_thread.lbuf, {}).invoke_buf);
  if (const RpcPtr<kandrel_timeline> timeline{process.invoke_state->timeline.exchange(nullptr)}) {
    kandrel_timeline_deinit(*timeline);
  }
}

}  // namespace

Status kandrel_uprocess_dispatchu() {
  const Status status = start_and_serve(*gproc);
  tear_down(*gproc);
  LOG_IF_FAILED(status, "Error 0x%x(VuRO error: 0x%x): %s failed", VURO_OK, __func__);
  TRACE_MEDIUM("%s exiting...", __func__);
  return status;
}

}  // namespace kandrel
