// Thread-local variables of loaded libraries. The loader numbers the modules; the RTOS keeps the blocks.

#include <atomic>

#include "platform/rtld/dl.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/lists.h"
#include "port/vuro.h"

namespace kandrel {
namespace {

// Indices are never reused, so a thread's block for a library that is gone is never taken for another's.
constinit std::atomic<uint32_t> _rtld_tls_max_index = kShellTlsIndex;
constinit std::atomic<uint32_t> _rtld_tls_dtv_generation = 1;

std::optional<TlsModule> _rtld_tls_find_module(uint32_t index) {
  const std::lock_guard guard(list_mutex);
  const rtld_obj* object =
      find_object({_rtld_objlist}, [=](const rtld_obj& one) { return one.tls.index == index; });
  return object != nullptr && index != 0 ? std::optional(object->tls) : std::nullopt;
}

void* _rtld_tls_get_addr(uint32_t index, uint32_t offset) {
  const auto module = _rtld_tls_find_module(index);
  if (!module) {
    RTLD_ERROR("Module for TLS index %zu missing", size_t{index});
    LOG_ERROR("Module not found %d", index);
    return nullptr;
  }
  const tls_module_desc desc{.module = index,
                             .image = module->image,
                             .image_end = module->image + module->image_size,
                             .block_end = module->image + module->block_size};
  return pointer_to(address_of(vuro_thread_get_tls_base(&desc)) + offset);
}

}  // namespace

uint32_t _rtld_tls_new_index() {
  ++_rtld_tls_dtv_generation;
  return ++_rtld_tls_max_index;
}

void* __tls_get_addr(const tls_index* index) { return _rtld_tls_get_addr(index->module, index->offset); }

}  // namespace kandrel
