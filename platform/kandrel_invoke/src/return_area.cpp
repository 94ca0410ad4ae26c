// The buffer CRCs and step timings that travel back with an answer when the process asks for them.
#include <algorithm>
#include <cstring>

#include "platform/kandrel_invoke/src/call.h"

namespace kandrel {
namespace {

using CrcTable = std::array<uint32_t, 256>;

constexpr CrcTable GenCrc32Tab(uint32_t polynomial) {
  CrcTable table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t remainder = i << 24;
    for (int bit = 0; bit < 8; ++bit) remainder = remainder << 1 ^ (remainder >> 31 != 0 ? polynomial : 0);
    table[i] = remainder;
  }
  return table;
}

constexpr CrcTable crc_table = GenCrc32Tab(0x04C11DB7);

// Most significant bit first, starting from 0, with no final complement.
uint32_t crc32_lut(const remote_buf& buffer) {
  if (buffer.pv == nullptr) return 0;
  uint32_t crc = 0;
  for (const uint8_t byte : Bytes(static_cast<const uint8_t*>(buffer.pv), buffer.len)) {
    crc = crc_table[byte ^ crc >> 24] ^ crc << 8;
  }
  return crc;
}

}  // namespace

void kandrel_invoke_update_crc(const Call& call, uint32_t first, uint32_t count) {
  if (call.pra == nullptr || call.msg.sc == 0) return;
  TRACE_HIGH("crc update for handle 0x%x sc 0x%x", call.msg.handle, call.msg.sc);
  for (uint32_t i = first; i < std::min(first + count, return_area::kCrcs); ++i) {
    call.returned().crc_list[i] = crc32_lut(call.pra[i].buf);
  }
}

void kandrel_invoke_update_perf(const Call& call, const invoke_perf& perf) {
  if (call.hdr == nullptr) return;
  TRACE_HIGH("perf update for handle 0x%x sc 0x%x", call.msg.handle, call.msg.sc);
  std::memcpy(call.returned().timings, &perf, sizeof(perf));
}

}  // namespace kandrel
