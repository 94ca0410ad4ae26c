#include "platform/remotectl/remotectl.h"

#include <kandrel/skeleton_table.h>

#include "platform/base/bounds.h"
#include "platform/kandrel_process/process.h"
#include "platform/mod_table/mod_table.h"

namespace kandrel {
namespace {

enum Request : uint32_t { kThreadParams = 1, kAdaptiveQos = 2 };

struct thread_params_request {
  uint32_t priority;
  uint32_t stack_size;
};
static_assert(offsetof(thread_params_request, stack_size) == 4 && sizeof(thread_params_request) == 8);

constexpr uint32_t kHighestPriority = 1;
constexpr uint32_t kLowestPriority = 254;
constexpr uint32_t kSmallestStack = 16 * kKiB;
constexpr uint32_t kLargestStack = 8 * kMiB;
constexpr uint32_t kAdaptiveQosOn = 2;

Status set_thread_params(Bytes params) {
  const auto request = read_at<thread_params_request>(params, 0);
  if (!request) return OBU_EBADARG;
  const auto [priority, stack_size] = *request;
  if (priority < kHighestPriority || priority > kLowestPriority) return OBU_EBADARG;
  if (stack_size < kSmallestStack || stack_size > kLargestStack) return OBU_EBADARG;
  TRACE_HIGH("%s: received request %d to update stack size to %d and priority to %d", "remotectl_set_param",
             kThreadParams, stack_size, priority);
  return ZEB_set_thread_params(stack_size, priority);
}

Status set_adaptive_qos(Bytes params) {
  const auto mode = read_at<uint32_t>(params, 0);
  if (!mode) return OBU_EBADARG;
  ZEB_proc_adaptive_qos(*mode == kAdaptiveQosOn ? kQosEveryMethod : kQosModulesOnly);
  return OBU_SUCCESS;
}

Status remotectl_set_param(uint32_t reqID, const void* params, uint32_t count) {
  const Bytes bytes(static_cast<const uint8_t*>(params), count * sizeof(uint32_t));
  switch (reqID) {
    case kThreadParams:
      return set_thread_params(bytes);
    case kAdaptiveQos:
      return set_adaptive_qos(bytes);
    default:
      return OBU_EREFUSED;
  }
}

constexpr skel::Method kRemotectl1Methods[] = {
    skel::open_without_handle,
    skel::close_without_handle,
    skel::method<mod_table_open, skel::InString, skel::Out<int32_t>, skel::OutSequence<char>,
                 skel::Out<int32_t>>,
    skel::method<mod_table_close, skel::In<int32_t>, skel::OutSequence<char>, skel::Out<int32_t>>,
    skel::ignored<skel::In<uint32_t>, skel::In<uint32_t>>,  // grow_heap
    skel::method<remotectl_set_param, skel::In<uint32_t>, skel::InSequence<uint32_t>>,
};

int32_t remotectl1_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kRemotectl1Methods, h, sc, pra);
}

int32_t remotectl_skel_invoke(uint32_t sc, remote_arg* pra) {
  return skel::dispatch(skel::without_open_and_close(kRemotectl1Methods), 0, sc, pra);
}

Status remotectl_ctor() {
  REQUIRE(pl_lib_init(_pl_mod_table) == OBU_SUCCESS, OBU_ESTART);
  TRY(mod_table_register_const_handle(kRemotectlHandle, "remotectl", remotectl_skel_invoke));
  return mod_table_register_const_handle1(kRemotectl1Handle, kRemotectl1Handle, "remotectl1",
                                          remotectl1_skel_handle_invoke);
}

void remotectl_dtor() { pl_lib_deinit(_pl_mod_table); }

}  // namespace

DEFINE_PLATFORM_LIB(remotectl, remotectl_ctor, remotectl_dtor)

}  // namespace kandrel
