#include <kandrel/retired.h>

#include "platform/base/status.h"

namespace kandrel {
namespace {

void log_unsupported(const char* entry) { LOG_ERROR("ERROR 0x%x: %s is not supported", OBU_EREFUSED, entry); }

}  // namespace

extern "C" int ZEB_power_request() { return OBU_ENOTOFFERED; }
extern "C" int ZEB_power_request_abs() { return OBU_ENOTOFFERED; }
extern "C" int ZEB_TEQ_power_request() { return OBU_ENOTOFFERED; }
extern "C" int ZEB_TEQ_power_release() { return OBU_ENOTOFFERED; }

extern "C" int olmi_power_boost_on() {
  log_unsupported(__func__);
  return OBU_ENOTOFFERED;
}

extern "C" void olmi_power_boost_off() { log_unsupported(__func__); }

extern "C" int ZEB_clear_registers() { return OBU_EREFUSED; }

}  // namespace kandrel
