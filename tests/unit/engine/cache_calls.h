// The cache journal as short texts, such as "inv 0x1000+0x20", "flush 0x1000+0x40", "stream 3" and "all".
#pragma once

#include <gmock/gmock.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/vuro/cache_control.h"
#include "platform/ZEB_utils/debug_ring.h"
#include "platform/base/bounds.h"

namespace kandrel::test {

inline std::string hex(uint64_t number) {
  std::ostringstream text;
  text << "0x" << std::hex << number;
  return text.str();
}

// Leaves out what the debug ring does to its own lines.
inline std::vector<std::string> take_cache_calls(host::CacheJournal& journal) {
  std::vector<std::string> texts;
  for (const host::CacheCall& call : journal.take()) {
    if (call.address - address_of(gdbgbuf) < sizeof(gdbgbuf)) continue;
    if (call.kind == host::CacheCall::Kind::kStream) {
      texts.push_back("stream " + std::to_string(call.stream_id));
    } else if (call.op == 4) {
      texts.emplace_back("all");
    } else {
      texts.push_back((call.op == 1 ? "inv " : "flush ") + hex(call.address) + "+" + hex(call.size));
    }
  }
  return texts;
}

}  // namespace kandrel::test
