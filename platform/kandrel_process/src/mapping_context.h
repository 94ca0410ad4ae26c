// What the mapping services need of the process.
#pragma once

#include <kandrel/mmap.h>

#include "platform/kandrel_invoke/fd_maps.h"
#include "platform/kandrel_invoke/log_packet.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/uprocess.h"

namespace kandrel {

// Calls `function` with the process's invocation state in front of the arguments.
template <typename Function, typename... Arguments>
Status on_invoke_state(Function function, Arguments&&... arguments) {
  REQUIRE(gproc != nullptr && gproc->invoke_state != nullptr, OBU_ENULL);
  return function(*gproc->invoke_state, std::forward<Arguments>(arguments)...);
}

// A diagnostic packet names the call that the current thread serves, so a thread that serves none cannot send
// one. Everything here succeeds and does nothing unless the process mode asks for packets.
class PacketSender {
 public:
  Status find_call() {
    if (!process_mode_has(ProcessMode::kLogPackets)) return OBU_SUCCESS;
    REQUIRE(gproc != nullptr, OBU_ENULL);
    return kandrel_process_get_current_thread(*gproc, thread_);
  }

  void send(LogPacketCode code, int32_t fd, uint32_t flags) const {
    if (thread_ != nullptr) send_log_packet(code, thread_->msg.msg, fd, flags);
  }

  static Status send_now(LogPacketCode code, int32_t fd, uint32_t flags) {
    PacketSender sender;
    TRY(sender.find_call());
    sender.send(code, fd, flags);
    return OBU_SUCCESS;
  }

 private:
  uthread* thread_ = nullptr;
};

// Fills in the access and the cache attribute of a protection word.
inline FdMapRequest with_protection(FdMapRequest request, uint32_t prot) {
  request.prot = prot & ZEB_PROT_ACCESS_MASK;
  if ((prot & ZEB_PROT_CACHE_MASK) == ZEB_PROT_CACHE_MODE_6) request.cache_attr = 6;
  if ((prot & ZEB_PROT_CACHE_MASK) == ZEB_PROT_CACHE_MODE_5) request.cache_attr = 5;
  return request;
}

}  // namespace kandrel
