#include <array>

#include "platform/zox_portal/portal.h"
#include "platform/zox_portal/src/route.h"

namespace {

template <typename... Words>
int32_t route(int32_t handle, uint32_t method, Words... words) {
  return kandrel::route_driver_call(handle, method, std::array<uint32_t, sizeof...(words)>{words...});
}

}  // namespace

int32_t __wrap_vuro_zox_kiv3(uint32_t, int32_t handle, uint32_t method) { return route(handle, method); }

int32_t __wrap_vuro_zox_kiv4(uint32_t, int32_t handle, uint32_t method, uint32_t a) {
  return route(handle, method, a);
}

int32_t __wrap_vuro_zox_kiv5(uint32_t, int32_t handle, uint32_t method, uint32_t a, uint32_t b) {
  return route(handle, method, a, b);
}

int32_t __wrap_vuro_zox_kiv6(uint32_t, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c) {
  return route(handle, method, a, b, c);
}

int32_t __wrap_vuro_zox_kiv7(uint32_t, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                             uint32_t d) {
  return route(handle, method, a, b, c, d);
}

int32_t __wrap_vuro_zox_kiv8(uint32_t, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                             uint32_t d, uint32_t e) {
  return route(handle, method, a, b, c, d, e);
}

int32_t __wrap_vuro_zox_kiv9(uint32_t, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                             uint32_t d, uint32_t e, uint32_t f) {
  return route(handle, method, a, b, c, d, e, f);
}

int32_t __wrap_vuro_zox_kiv10(uint32_t, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                              uint32_t d, uint32_t e, uint32_t f, uint32_t g) {
  return route(handle, method, a, b, c, d, e, f, g);
}

int32_t __wrap_vuro_zox_kiv11(uint32_t, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                              uint32_t d, uint32_t e, uint32_t f, uint32_t g, uint32_t h) {
  return route(handle, method, a, b, c, d, e, f, g, h);
}

int32_t __wrap_vuro_zox_kiv12(uint32_t, int32_t handle, uint32_t method, uint32_t a, uint32_t b, uint32_t c,
                              uint32_t d, uint32_t e, uint32_t f, uint32_t g, uint32_t h, uint32_t i) {
  return route(handle, method, a, b, c, d, e, f, g, h, i);
}

int32_t __wrap_vuro_zox_close(int32_t handle) { return __wrap_vuro_zox_kiv4(0, handle, ZOX_CLOSE, handle); }
