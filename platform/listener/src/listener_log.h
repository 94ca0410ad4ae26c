// The latest reverse calls and their answers. Nothing in the shell reads them: they are for process dumps.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "platform/base/time.h"
#include "platform/kandrel_process/reverse_call.h"

namespace kandrel {

struct listener_log_entry {
  void note(const listener_request& noted) {
    address = &noted;
    std::memcpy(request, static_cast<const void*>(&noted), sizeof request);
    time_us = now_us();
  }

  // Only in an answer's entry.
  uint32_t thread = 0;
  uint32_t previous_ctx = 0;
  Status previous_result = 0;

  const listener_request* address = nullptr;
  uint8_t request[sizeof(listener_request)] = {};
  alignas(8) uint64_t time_us = 0;
};
static_assert(offsetof(listener_log_entry, request) == 16 && sizeof(listener_log_entry) == 72);

struct listener_log_rings {
  static constexpr uint32_t kEntries = 64;

  static void advance(uint32_t& index) { index = (index + 1) % kEntries; }

  // Of the entry that is written next.
  uint32_t request_index = 0;
  uint32_t response_index = 0;

  std::array<listener_log_entry, kEntries> requests;
  std::array<listener_log_entry, kEntries> responses;
};
static_assert(sizeof(listener_log_rings) == 9224);

extern constinit listener_log_rings listener_log;

}  // namespace kandrel
