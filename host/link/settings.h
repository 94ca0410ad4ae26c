// What an application chooses when it launches a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/link/journal.h"

namespace kandrel {

struct LaunchSettings {
  // For tests.
  bool journal = false;  // report every driver call
  std::vector<DriverFault> faults;
};

}  // namespace kandrel
