// The thread that loads the OEM configuration, and the wait for it.

#include "platform/security/oem_config.h"

#include "platform/ZEB_utils/thread_create.h"
#include "platform/par/par.h"
#include "platform/security/signature.h"
#include "platform/security/src/oem_record.h"
#include "platform/security/src/policy.h"

namespace kandrel {
namespace {

constinit std::atomic<uint32_t> loadtcg_wait_fut = 0;  // 1 once the policy is complete
constinit vuro_thread_t loadtcg_thread = 0;
constinit std::atomic<void*> loadtcg_stack = nullptr;  // held from the thread's start until its join

}  // namespace

// TODO: _pl_oemconfig and its thread loadtcg, which need dlopen.

Status oemconfig_load() {
  if (loadtcg_stack == nullptr) return OBU_SUCCESS;
  while (loadtcg_wait_fut == 0)
    REQUIRE(vuro_futex_wait_cancellable(&loadtcg_wait_fut, 0) == VURO_OK, OBU_EWAITBROKEN);
  if (const RpcPtr<void> stack(loadtcg_stack.exchange(nullptr)); stack)
    vuro_thread_join(loadtcg_thread, nullptr);
  return OBU_SUCCESS;
}

}  // namespace kandrel
