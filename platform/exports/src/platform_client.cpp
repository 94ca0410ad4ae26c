#include "platform/exports/src/platform_client.h"

#include <atomic>

#include "platform/exports/platform_zox.h"
#include "platform/exports/src/vote_state.h"

namespace kandrel {
namespace {

// The portal is never released from here, so that a log line after the deinit can open the driver again.
constinit std::atomic<bool> portal_started = false;

bool start_portal() {
  if (!portal_started && pl_lib_init(_pl_u2g_client) == OBU_SUCCESS) portal_started = true;
  return portal_started;
}

void platform_zox_deinit() {
  platform_driver.close();
  destroy_vote_state();
}

}  // namespace

constinit LazyDevice platform_driver(port::kPlatformDevice);

DEFINE_PLATFORM_LIB(platform_zox, platform_zox_init, platform_zox_deinit)

Status platform_zox_init() {
  REQUIRE(ensure_vote_state() != nullptr, OBU_ENOMEM);
  return start_portal() && platform_driver.open() ? OBU_SUCCESS : kPlatformFailed;
}

}  // namespace kandrel
