#include "platform/kandrel_jov/trace.h"

#include <cstring>
#include <mutex>

#include "platform/zox_portal/driver_call.h"
#include "port/drivers/tracer.h"

namespace kandrel {
namespace {

constinit LazyDevice tracer(kTracerDevice);
constinit Mutex log_mut;

Status kandrel_jov_init() {
  pl_lib_init(_pl_u2g_client);
  return OBU_SUCCESS;
}

void kandrel_jov_deinit() { penable = 0; }

}  // namespace

constinit std::atomic<uint32_t> penable = 0;

DEFINE_PLATFORM_LIB(kandrel_jov, kandrel_jov_init, kandrel_jov_deinit)

void set_jov_tracing_mode(uint32_t mode) { penable = mode; }

void jov_log(const char* text) {
  if (!tracer.open()) return;
  const std::lock_guard guard(log_mut);
  tracer.invoke(ZOX_WRITE, text, std::strlen(text));
}

}  // namespace kandrel
