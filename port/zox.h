// The RTOS's driver entry. Only the portal calls it; each driver's methods are under port/drivers/.
#pragma once

#include <vuro/zox.h>

#include <cstddef>

namespace kandrel {

inline constexpr size_t kZoxMaxArguments = 9;

// Invokes a driver, or opens or closes one. The numbered entries reach this through the portal.
int32_t vuro_zox_invoke(int32_t handle, uint32_t method, const uint32_t* arguments, size_t count);

}  // namespace kandrel
