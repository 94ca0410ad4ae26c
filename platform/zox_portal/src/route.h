// The one place that the wrappers of every width lead to.
#pragma once

#include <cstdint>
#include <span>

namespace kandrel {

// Sends one driver call on its way and answers its result.
int32_t route_driver_call(int32_t handle, uint32_t method, std::span<const uint32_t> arguments);

}  // namespace kandrel
