// The diagnostic packet that tells the platform driver of a mapping, when the process mode asks for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/drivers/invocation.h"

namespace kandrel {

struct invoke_log_packet {
  alignas(8) uint64_t ctx;
  uint32_t handle;
  uint32_t sc;
  smq_phy_page page;
  int32_t fd;
  uint32_t pid;
  uint32_t tid;
  uint32_t flags;
};
static_assert(offsetof(invoke_log_packet, fd) == 32 && sizeof(invoke_log_packet) == 48);

enum class LogPacketCode : uint32_t { kMapped = 7, kUnmapped = 8 };

// `message` is the call on whose behalf it happened. Does nothing unless the mode asks for packets.
void send_log_packet(LogPacketCode code, const smq_invoke_msg& message, int32_t fd = -1, uint32_t flags = 0);

}  // namespace kandrel
