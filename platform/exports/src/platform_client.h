// The one handle on the platform driver, and the start that every entry of this component runs first.
#pragma once

#include <cstring>

#include "platform/base/status.h"
#include "platform/zox_portal/driver_call.h"
#include "port/drivers/platform.h"

namespace kandrel {

using port::PlatformMethod;

// The failure that has no code of its own.
inline constexpr Status kPlatformFailed = -1;

extern constinit LazyDevice platform_driver;

// Does whatever is still missing of the vote state, the portal and the open. Answers 0, OBU_ENOMEM or
// kPlatformFailed.
Status platform_zox_init();

inline bool platform_ready() { return platform_zox_init() == OBU_SUCCESS; }

// The driver's answer, or `unavailable` when the client cannot start.
template <typename... Arguments>
Status platform_call_or(Status unavailable, PlatformMethod method, Arguments... arguments) {
  return platform_ready() ? platform_driver.invoke(method, arguments...) : unavailable;
}

template <typename... Arguments>
Status platform_call(PlatformMethod method, Arguments... arguments) {
  return platform_call_or(OBU_EPLATFORM, method, arguments...);
}

// As platform_call, with an error line in the name of `entry` when the driver refuses.
template <typename... Arguments>
Status platform_call_logged(const char* entry, PlatformMethod method, Arguments... arguments) {
  if (!platform_ready()) return OBU_EPLATFORM;
  return LOG_IF_FAILED(platform_driver.invoke(method, arguments...), "Error 0x%x: %s failed", entry);
}

// As platform_call, but a failed start passes the panic check.
template <typename... Arguments>
Status platform_call_checked(PlatformMethod method, Arguments... arguments) {
  REQUIRE(platform_ready(), OBU_EPLATFORM);
  return platform_driver.invoke(method, arguments...);
}

// The length word that follows a text.
inline uint32_t length_of(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

}  // namespace kandrel
