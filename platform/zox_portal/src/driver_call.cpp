#include "platform/zox_portal/driver_call.h"

#include <mutex>

namespace kandrel {

bool LazyDevice::open_once() {
  const std::lock_guard guard(opening_);
  if (!is_open()) handle_ = opener_(name_);
  return is_open();
}

void LazyDevice::close() {
  const int32_t handle = handle_.exchange(-1);
  if (handle > 0) u2g_client_close(handle);
}

}  // namespace kandrel
