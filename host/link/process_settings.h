// What the RTOS gives a process at launch.
#pragma once

#include <chrono>
#include <cstdint>

#include "host/link/codec.h"

namespace kandrel::host {

struct ProcessSettings {
  int id = 7;
  // What sys_sbrk hands over; it fails if that cannot be mapped. From 1 MB and 32 bytes to 1 GB.
  uint32_t heap_size = 4 << 20;
  uint32_t arch_version = 0x20;
  bool debuggable = false;
  // How long a fault waits for a handler when the process has none; up to 2^31 - 1 s.
  std::chrono::milliseconds fault_grace{2000};
};
KANDREL_RECORD(ProcessSettings, id, heap_size, arch_version, debuggable, fault_grace)

}  // namespace kandrel::host
