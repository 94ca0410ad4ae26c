// What has been read of the OEM configuration.
#pragma once

#include <span>

#include "platform/base/status.h"

namespace kandrel {

// Reads the "security" section. Answers 0 or -1; what was read before a failure stays in force.
Status dynconfig_parse(const char* json);

// Empty unless the section names this chip.
std::span<const uint32_t> getOEMCodeTCGs();
std::span<const uint32_t> getOEMTestTCGs();

void dynconfig_dtor();

}  // namespace kandrel
