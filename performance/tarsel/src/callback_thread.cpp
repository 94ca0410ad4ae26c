// The thread that receives the manager's commands. It lasts as long as the process; nobody joins it.
#include <array>

#include "performance/tarsel/src/preemption.h"
#include "platform/base/bounds.h"
#include "platform/base/thread.h"

namespace kandrel {
namespace {

using port::VtcmCommand;

constexpr uint16_t kPriority = 1;

constinit std::atomic<bool> callbackListenerActiveFlag = false;
alignas(16) constinit std::array<uint8_t, 4 * kKiB> stack_callback{};

bool open_callback_queue(vuro_mq_t& queue) {
  uint64_t name = 0;
  const Status answer = call_manager(VtcmMethod::kRegisterQueue, &name);
  if (answer != OBU_SUCCESS || name == 0) {
    callbackListenerActiveFlag = false;
    VTCM_ERROR("Release callback registration failed with SRM,result %d, msgq %llu", answer, name);
    return false;
  }
  const int result = compute_res_open_msgq(name, queue);
  if (result != VURO_OK) {
    VTCM_ERROR("callback thread failed to open message queue %llu, result %d", name, result);
    crash_if_debugging("in opening callback message queue");
  }
  return result == VURO_OK;
}

void serve(const CallbackMessage& message) {
  const int command = static_cast<int>(message.command);
  VTCM_TRACE("compute_res_callback_entry: contextId =0x%x, command:%d", message.context, command);
  ComputeContext* context = crm_get_context(message.context);
  if (context == nullptr) {
    VTCM_ERROR("Invalid context Id 0x%X received on preemption helper", message.context);
    return crash_if_debugging();
  }
  switch (message.command) {
    case VtcmCommand::kRelease:
      return request_release(*context, message);
    case VtcmCommand::kPreempt:
      return preempt(*context, message);
    case VtcmCommand::kBackUp:
      return back_up(*context, message);
    case VtcmCommand::kRestore:
      return restore(*context, message);
  }
  VTCM_ERROR("Invalid command %d received for 0x%X context", command, message.context);
  crash_if_debugging();
}

void compute_res_callback_entry(void* /*argument*/) {
  vuro_mq_t queue = 0;
  if (!open_callback_queue(queue)) return;
  CallbackMessage message{};
  int result = VURO_OK;
  while ((result = vuro_mq_recv(queue, &message, sizeof message, nullptr)) == VURO_OK) serve(message);
  if (result == VURO_ECLOSED) return;
  VTCM_ERROR("wait on callback mailbox returned failure %d", result);
  crash_if_debugging("returned bywait on callback mailbox");
}

}  // namespace

void start_callback_thread() {
  if (callbackListenerActiveFlag.exchange(true)) return;
  const ThreadOptions options{"COMPUTE_RES_CAL", kPriority, stack_callback.data(), stack_callback.size()};
  vuro_thread_t thread = 0;
  if (start_thread(thread, options, compute_res_callback_entry) != VURO_OK) {
    VTCM_ERROR("Failed to create callback listener thread");
    callbackListenerActiveFlag = false;
  }
}

bool callback_thread_runs() { return callbackListenerActiveFlag; }

}  // namespace kandrel
