// How a test watches the shell's driver calls, and makes one fail.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/link/codec.h"

namespace kandrel {

// A driver call that has returned. An open is method 2 of the device that was asked for, and a close
// method 3.
struct JournalEntry {
  std::string device;
  uint32_t method = 0;
  uint32_t thread = 0;  // RTOS id of the caller
  std::vector<uint32_t> words;
  std::vector<std::vector<uint8_t>> inputs;  // for each word, what the driver read behind it
  int32_t result = 0;

  // What the driver read behind the word, up to the first NUL: a fixed field of a name holds padding.
  std::string text(size_t word) const {
    const std::vector<uint8_t>& bytes = inputs.at(word);
    return {bytes.begin(), std::find(bytes.begin(), bytes.end(), 0)};
  }
};
KANDREL_RECORD(JournalEntry, device, method, thread, words, inputs, result)

// Makes a method answer `result` without reaching its driver.
struct DriverFault {
  static constexpr uint32_t kAlways = UINT32_MAX;

  std::string device;
  uint32_t method = 0;
  int32_t result = -1;
  uint32_t times = kAlways;
  uint32_t after = 0;  // calls that get through first
};
KANDREL_RECORD(DriverFault, device, method, result, times, after)

}  // namespace kandrel
