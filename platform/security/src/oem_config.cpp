// The thread that loads the OEM configuration, and the wait for it.

#include "platform/security/oem_config.h"

#include "platform/ZEB_utils/thread_create.h"
#include "platform/kandrel_dsp/rtld_init.h"
#include "platform/listener/listener.h"
#include "platform/par/par.h"
#include "platform/rtld/dl.h"
#include "platform/security/signature.h"
#include "platform/security/src/oem_record.h"
#include "platform/security/src/policy.h"

namespace kandrel {
namespace {

constexpr Status kFailed = -1;
constexpr uint32_t kStackSize = 8 * kKiB;

constinit std::atomic<uint32_t> loadtcg_wait_fut = 0;  // 1 once the policy is complete
constinit vuro_thread_t loadtcg_thread = 0;
constinit std::atomic<void*> loadtcg_stack = nullptr;  // held from the thread's start until its join

Status read_security_section(void* library) {
  const auto getstring = reinterpret_cast<int (*)(const char*, const char**)>(dlsym(library, "getstring"));
  const char* json = nullptr;
  if (getstring == nullptr || getstring("security", &json) != 0 || json == nullptr) return kFailed;
  TRACE_HIGH("dlopen oemconfig.so - Success!");
  return dynconfig_parse(json);
}

Status dynconfig_ParseOEMConfig(void* library) {
  TRACE_HIGH("SigVerify_GetOEMConfig");
  const Status result = read_security_section(library);
  TRACE_HIGH("SigVerify_GetOEMConfig return %d", result);
  return result;
}

void loadtcg(void* /*unused*/) {
  void* const library = dlopen(kOemConfigLibrary, RTLD_NOW);
  if (library != nullptr && dynconfig_ParseOEMConfig(library) == OBU_SUCCESS) {
    SigVerify_InitTCG(getOEMCodeTCGs(), getOEMTestTCGs());
  }
  loadtcg_wait_fut = 1;
  vuro_futex_wake(&loadtcg_wait_fut, VURO_FUTEX_WAKE_ALL);
  if (library != nullptr) dlclose(library);
}

// Under the wait mutex, so that whoever returns from it finds the thread ended.
void join_loadtcg() {
  if (const RpcPtr<void> stack(loadtcg_stack.exchange(nullptr)); stack)
    vuro_thread_join(loadtcg_thread, nullptr);
}

// Returns at once when no thread was started.
Status oemconfig_load() {
  if (loadtcg_stack == nullptr) return OBU_SUCCESS;
  while (loadtcg_wait_fut == 0) {
    REQUIRE(vuro_futex_wait_cancellable(&loadtcg_wait_fut, 0) == VURO_OK, OBU_EWAITBROKEN);
  }
  join_loadtcg();
  return OBU_SUCCESS;
}

Status init() {
  for (const PlatformLib library : {_pl_listener, _pl_sigverify, _pl_rtld, _pl_ZEB_pool}) {
    if (pl_lib_init(library) != OBU_SUCCESS) return kFailed;
  }
  RpcPtr<void> stack(rpc_malloc(kStackSize));
  REQUIRE(stack, OBU_ENOMEM);
  REQUIRE(kandrel_thread_create(loadtcg, nullptr, stack.get(), kStackSize, "/kdrl/loadtcg",
                                &loadtcg_thread) == OBU_SUCCESS,
          OBU_ETHREADCREATE);
  loadtcg_stack = stack.release();
  return OBU_SUCCESS;
}

// Unlike the wait for the thread's word, a join cannot be cancelled.
void await_loadtcg_end() {
  const std::lock_guard guard(sigverify.oem_wait_mutex);
  join_loadtcg();
}

void deinit() {
  await_loadtcg_end();  // the thread uses all that is released below
  for (const PlatformLib library : {_pl_rtld, _pl_sigverify, _pl_ZEB_pool, _pl_listener})
    pl_lib_deinit(library);
  dynconfig_dtor();
}

}  // namespace

DEFINE_PLATFORM_LIB(oemconfig, init, deinit)

Status await_oem_config() {
  const std::lock_guard guard(sigverify.oem_wait_mutex);
  return oemconfig_load();
}

}  // namespace kandrel
