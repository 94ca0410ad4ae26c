#include "platform/kandrel_process/src/uprocess.h"

#include "platform/base/scope.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_invoke/iregion_log.h"
#include "platform/kandrel_process/current_process.h"
#include "platform/kandrel_process/default_listener.h"
#include "platform/kandrel_process/process.h"
#include "platform/kandrel_process/process_group.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/creation_helper.h"
#include "platform/mod_table/mod_table.h"
#include "platform/par/par.h"
#include "port/drivers/kernel_memory.h"

namespace kandrel {

constinit uprocess* gproc = nullptr;
constinit uint32_t g_num_tg = 8;
constinit bool g_sys_unsigned_tg_enable = false;
constinit PerfSlot perf_dispatch = nullptr;
constinit PerfSlot perf_getmsg = nullptr;

namespace {

// A library that the process needs. A reference counts even when the library fails to start.
class Dependency {
 public:
  explicit constexpr Dependency(PlatformLib library) : library_(library) {}

  Status take() {
    taken_ = true;
    return pl_lib_init(library_);
  }

  void release() {
    if (std::exchange(taken_, false)) pl_lib_deinit(library_);
  }

 private:
  PlatformLib library_;
  bool taken_ = false;
};

constinit Dependency module_table(_pl_mod_table);
constinit Dependency portal(_pl_u2g_client);
constinit Dependency counters(_pl_perf);
constinit Dependency engine(_pl_kandrel_invoke);

// The end of the portal's receiver ends the process, as if the application had asked for it.
void kandrel_uprocess_atexit(void* /*context*/) { olmi_current_process_exit(); }

Status start_dependencies() {
  for (Dependency* dependency : {&module_table, &portal, &counters, &engine}) {
    REQUIRE(dependency->take() == OBU_SUCCESS, OBU_ESTART);
  }
  REQUIRE(perf_init("perf_dispatch", &perf_dispatch) == OBU_SUCCESS, OBU_ESTART);
  REQUIRE(perf_init("perf_getmsg", &perf_getmsg) == OBU_SUCCESS, OBU_ESTART);
  u2g_client_atexit(kandrel_uprocess_atexit, nullptr);
  return OBU_SUCCESS;
}

Status register_services() {
  TRY(mod_table_register_const_handle(kProcessGroupHandle, "olmi_process_group",
                                      olmi_process_group_skel_invoke));
  TRY(mod_table_register_static_override("olmi_current_process", olmi_current_process_skel_invoke));
  TRY(mod_table_register_const_handle1(kCurrentProcess1Handle, kCurrentProcess1Handle,
                                       "olmi_current_process1", olmi_current_process1_skel_handle_invoke));
  TRY(mod_table_register_static_override("olmi_default_listener", olmi_default_listener_skel_invoke));
  return mod_table_register_static_override1(kDefaultListener1Uri, olmi_default_listener1_skel_handle_invoke);
}

Status kandrel_uprocess_open_bix(uprocess& process) {
  process.bix_handle = std::max(u2g_client_open(kInvocationQueueDevice), 0);
  REQUIRE(process.bix_handle != 0, OBU_EDEVICE);
  process.kmem_handle = std::max(u2g_client_open(kKernelMemoryDevice), 0);
  REQUIRE(process.kmem_handle != 0, OBU_EDEVICE);
  return OBU_SUCCESS;
}

Status read_thread_group_config() {
  port::thread_group_config config{};
  TRY(kandrel_get_process_tg_config(&config));
  REQUIRE(config.count >= 1 && config.count <= kMaxThreadGroups, OBU_EREFUSED);
  g_num_tg = config.count;
  g_sys_unsigned_tg_enable = config.system_unsigned != 0;
  return OBU_SUCCESS;
}

Status build_process() {
  gproc = make_stack_pool<uprocess>().release();
  REQUIRE(gproc != nullptr, OBU_ENOMEM);
  mark_process_created();
  uprocess& process = *gproc;
  REQUIRE(kandrel_mem_iregion_log_alloc() == OBU_SUCCESS, OBU_ENOMEM);
  if (vuro_process_trace(VURO_TRACE_MAY_DEBUG, 0, nullptr, nullptr) == VURO_OK)
    kandrel_set_debug_params(true);

  TRY(start_dependencies());
  TRY(register_services());
  TRY(kandrel_uprocess_open_bix(process));
  TRY(kandrel_invoke_process_create(&process.invoke_state));
  kandrel_invoke_thread_init(process.invoke_state, process.thread0.ctx, {.response = kandrel_invoke_response},
                             &process.thread0);
  TRY(read_thread_group_config());

  process.thread0.proc = &process;
  const std::lock_guard guard(process.mutex);
  process.threads.push_back(process.thread0);
  return OBU_SUCCESS;
}

// Works on a process that is only partly built, too.
void destroy_process(uprocess& process) {
  static constexpr char kStop[] = "kandrel_uprocess_deinit";
  kandrel_uprocess_destroy_threads(process);
  kandrel_invoke_thread_deinit(process.thread0.ctx);
  if (process.invoke_state != nullptr) {
    TRACE_HIGH("%s kandrel_invoke_process_destroy", kStop);
    kandrel_invoke_process_destroy(std::exchange(process.invoke_state, nullptr));
  }
  TRACE_HIGH("u2g_client deinit");
  portal.release();
  if (process.bix_handle != 0) {
    TRACE_HIGH("%s bix_zox_close", kStop);
    close_driver(process.bix_handle.exchange(0));
  }
  if (process.kmem_handle != 0) {
    TRACE_HIGH("%s: closing kmem ZOX driver\n", kStop);
    close_driver(std::exchange(process.kmem_handle, 0));
  }
  module_table.release();

  mark_process_destroyed();
  StackPoolPtr<uprocess>(std::exchange(gproc, nullptr)).reset();
  kandrel_mem_iregion_log_free();
  counters.release();
  engine.release();
}

void kandrel_uprocess_deinit() {
  TRACE_HIGH("%s", __func__);
  if (gproc != nullptr) destroy_process(*gproc);
  kandrel_uthread_helper_deinit();
  TRACE_HIGH("done %s", __func__);
}

Status kandrel_uprocess_init() {
  const Status status = LOG_IF_FAILED(build_process(), "Error 0x%x: %s failed", __func__);
  if (status != OBU_SUCCESS) kandrel_uprocess_deinit();
  return status;
}

}  // namespace

DEFINE_PLATFORM_LIB(kandrel_uprocess, kandrel_uprocess_init, kandrel_uprocess_deinit)

void close_driver(int32_t handle) {
  u2g_reset_client_handle_locked(handle);
  __wrap_vuro_zox_close(handle);
}

Status kandrel_get_kmem_handle(int32_t* handle) {
  REQUIRE(gproc != nullptr, OBU_ENULL);
  REQUIRE(gproc->kmem_handle != 0, OBU_ENOTOPEN);
  *handle = gproc->kmem_handle;
  return OBU_SUCCESS;
}

Status kandrel_process_get_current_thread(uprocess& process, uthread*& thread) {
  const vuro_thread_t self = vuro_thread_get_id();
  std::unique_lock lock(process.mutex);
  uthread* found =
      process.threads.find_if([self](const uthread& candidate) { return candidate.tidV == self; });
  lock.unlock();  // the listener needs it, and a log line can become a reverse call
  if (found != nullptr) thread = found;
  if (thread != nullptr) return OBU_SUCCESS;
  const Status status = FAIL_LOGGED(OBU_ENORECORD, "Error 0x%x: %s failed for tidV 0x%x",
                                    "kandrel_process_get_thread_locked", self);
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed", __func__);
}

void current_process_threads_exit(uprocess& process) {
  TRACE_MEDIUM("%s", __func__);
  {
    const std::lock_guard guard(process.mutex);
    mark_process_exiting();
    for (uthread& thread : process.threads) {
      if (&thread == &process.thread0) continue;
      TRACE_MEDIUM("%s waking thread 0x%x tidA 0x%x", __func__, thread.tidV, thread.tidA);
      kandrel_thread_exit_locked(thread);
    }
  }
  process.send(QueueMethod::kThreadsExit, kThreadsExitMode);
  TRACE_MEDIUM("done %s", __func__);
}

void kandrel_uprocess_destroy_threads(uprocess& process) {
  TRACE_HIGH("%s", __func__);
  kandrel_uthread_helper_stop();
  ZEB_par_disable();
  {
    const std::lock_guard guard(process.mutex);
    while (uthread* thread = process.threads.pop_front()) {
      const Unlocked unlocked(process.mutex);
      kandrel_uthread_destroy(*thread);
    }
  }
  TRACE_HIGH("done %s", __func__);
}

void kandrel_uprocess_end_reverse_calls() {
  if (mark_process_exiting()) kandrel_uprocess_listener_exit();
}

void kandrel_uprocess_exception() {
  mark_process_exiting();
  if (gproc != nullptr) gproc->send(QueueMethod::kException);
}

}  // namespace kandrel
