#include "platform/platform_libs/platform_libs.h"

#include "port/vuro.h"

namespace kandrel {
namespace {

constinit std::atomic<uint32_t> initialised = 0;

}  // namespace

Status pl_lib_init(PlatformLib library) {
  platform_lib_desc& desc = *library();
  if (++desc.refs == 1) desc.result = desc.init != nullptr ? desc.init() : OBU_SUCCESS;
  const Status result = desc.result;
  if (result != OBU_SUCCESS) vuro_printf("Error 0x%x: PL %s init failed", result, desc.name);
  return result;
}

void pl_lib_deinit(PlatformLib library) {
  platform_lib_desc& desc = *library();
  uint32_t refs = desc.refs;
  do {
    if (refs == 0) return;
  } while (!desc.refs.compare_exchange_weak(refs, refs - 1));
  if (refs == 1 && desc.result == OBU_SUCCESS && desc.deinit != nullptr) desc.deinit();
}

Status pl_init(std::span<const PlatformLib> libraries) {
  for (const PlatformLib library : libraries) {
    if (const Status result = pl_lib_init(library); result != OBU_SUCCESS) {
      vuro_printf("Error 0x%x: PL init list failed\n", result);
      return result;
    }
  }
  initialised = 1;
  return OBU_SUCCESS;
}

void pl_deinit(std::span<const PlatformLib> libraries) {
  for (auto library = libraries.rbegin(); library != libraries.rend(); ++library) pl_lib_deinit(*library);
  initialised = 0;
}

uint32_t check_pl_init_state() { return initialised; }

}  // namespace kandrel
