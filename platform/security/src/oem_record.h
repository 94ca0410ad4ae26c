// The OEM configuration as the rest of this component sees it.
#pragma once

#include <span>

#include "platform/base/status.h"

namespace kandrel {

// Waits until the thread that reads the configuration has ended; returns at once when none was started. Its
// callers take turns. OBU_EWAITBROKEN means that the policy may be incomplete.
[[nodiscard]] Status oemconfig_load();

// Reads the "security" section. Answers 0 or -1; what was read before a failure stays in force.
Status dynconfig_parse(const char* json);

// Empty unless the section names this chip.
std::span<const uint32_t> getOEMCodeTCGs();
std::span<const uint32_t> getOEMTestTCGs();

void dynconfig_dtor();

}  // namespace kandrel
