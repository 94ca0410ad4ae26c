#include "platform/kandrel_invoke/log_packet.h"

#include "platform/exports/diagnostics.h"
#include "platform/kandrel_process/process.h"

namespace kandrel {

void send_log_packet(LogPacketCode code, const smq_invoke_msg& message, int32_t fd, uint32_t flags) {
  uint32_t enabled = 0;
  check_log_packet_attr_status(&enabled);
  if (enabled == 0) return;
  const invoke_log_packet packet{.ctx = message.ctx,
                                 .handle = message.handle,
                                 .sc = message.sc,
                                 .page = message.page,
                                 .fd = fd,
                                 .pid = message.pid,
                                 .tid = message.tid,
                                 .flags = flags};
  send_debug_log(static_cast<uint32_t>(code), &packet, sizeof(packet));
}

}  // namespace kandrel
