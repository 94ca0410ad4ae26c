// The launch settings that a shell can start with. The application library refuses any others before it
// starts a process, and the shell's start code refuses them when they come raw.
#pragma once

#include <optional>
#include <string>

#include "host/link/settings.h"

namespace kandrel::link {

// Empty when the shell can start with `settings`. Otherwise names the first field that it cannot start with,
// its value and the values that would do, as in "max_threads of 4 lies outside 16 to 4294967295".
std::optional<std::string> unusable_field(const LaunchSettings& settings);

}  // namespace kandrel::link
