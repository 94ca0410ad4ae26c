// The start and end of the engine's library, of a process's invocation state and of a thread's context.
#include "platform/base/bounds.h"
#include "platform/kandrel_invoke/invoke.h"
#include "platform/kandrel_invoke/src/counters.h"
#include "platform/kandrel_invoke/src/map_lists.h"

namespace kandrel {
namespace {

constexpr uint32_t kFirstHeaderCopySize = 4 * kKiB;

// The application expects to find these names. They stay at 0: the timings travel with each call instead.
constinit PerfSlot step_counters[10];
constexpr NamedCounter kCounters[] = {
    {"perf_invoke_count", &step_counters[0]}, {"perf_map_header", &step_counters[1]},
    {"perf_map_pages", &step_counters[2]},    {"perf_get_args", &step_counters[3]},
    {"perf_mod_invoke", &step_counters[4]},   {"perf_put_args", &step_counters[5]},
    {"perf_clean_cache", &step_counters[6]},  {"perf_unmap_pages", &step_counters[7]},
    {"perf_hdr_unmap", &step_counters[8]},    {"perf_rsp", &step_counters[9]},
};

void kandrel_invoke_deinit() {
  pl_lib_deinit(_pl_perf);
  pl_lib_deinit(_pl_kandrel_mem);
}

Status kandrel_invoke_init() {
  if (pl_lib_init(_pl_perf) == OBU_SUCCESS && pl_lib_init(_pl_kandrel_mem) == OBU_SUCCESS &&
      register_counters(kCounters) == OBU_SUCCESS) {
    return OBU_SUCCESS;
  }
  const Status status = fail(OBU_ESTART);
  kandrel_invoke_deinit();
  return status;
}

}  // namespace

DEFINE_PLATFORM_LIB(kandrel_invoke, kandrel_invoke_init, kandrel_invoke_deinit)

Status kandrel_invoke_process_create(kandrel_invoke_process** state) {
  auto created = make_stack_pool<kandrel_invoke_process>();
  if (!created) return FAIL_LOGGED(OBU_ENOMEM, "Error 0x%x: %s failed\n", __func__);
  *state = created.release();
  return OBU_SUCCESS;
}

void kandrel_invoke_process_destroy(kandrel_invoke_process* state) {
  const StackPoolPtr<kandrel_invoke_process> owner(state);
  if (!owner) return;
  LOG_HIGH("%s called fds %d", __func__, state->fd_count.load());
  for (Norve<static_map>* maps : {&state->maps_f0, &state->maps_added, &state->maps_f6}) {
    static_map_list_destroy(*maps);
  }
  static_fd_map_list_destroy(state->fd_maps);
  // A user process can map no persistent header, but the line belongs to every teardown's log.
  LOG_HIGH("%s done", "kandrel_unmap_persistent_header");
}

Status kandrel_invoke_set_qos_latency(kandrel_invoke_process* state, uint32_t latency) {
  REQUIRE(state != nullptr, OBU_ENULL);
  state->qos_latency = latency;
  LOG_HIGH("%s: set to %d", __func__, latency);
  return OBU_SUCCESS;
}

Status kandrel_invoke_update_poll_mode(kandrel_invoke_process* state, uint32_t enable, uint32_t timeout) {
  REQUIRE(state != nullptr, OBU_ENULL);
  state->poll_enabled = enable != 0;
  state->poll_timeout = enable != 0 ? timeout : 0;
  return OBU_SUCCESS;
}

void kandrel_invoke_thread_init(kandrel_invoke_process* process, invoke_thread_ctx& ctx,
                                const answer_callbacks& callbacks, void* cookie) {
  ctx = {.process = process, .callbacks = callbacks, .cookie = cookie};
  // Without memory now, the first header tries again.
  ctx.hdr_copy = static_cast<uint8_t*>(rpc_stack_calloc(1, kFirstHeaderCopySize));
  if (ctx.hdr_copy != nullptr) ctx.hdr_copy_capacity = kFirstHeaderCopySize;
}

void kandrel_invoke_thread_deinit(invoke_thread_ctx& ctx) {
  if (ctx.hdr_copy != nullptr) rpc_stack_free(ctx.hdr_copy);
  ctx = {.last_call = ctx.last_call};
}

}  // namespace kandrel
