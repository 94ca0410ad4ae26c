#include "platform/ZEB_utils/kernel_tools.h"
#include "platform/ZEB_utils/logging.h"
#include "platform/exports/diagnostics.h"

namespace kandrel {
namespace {

void ZEB_diag_user_hook(void* /*ctx*/, int level, const char* file, int line, const char* text,
                        const char* /*format*/, va_list /*args*/, uint32_t process_id, uint32_t thread_id) {
  ZEB_diag(level, file, line, text, process_id, thread_id);
}

Status ZEB_diag_user_init() {
  TRY(pl_lib_init(_pl_ZEB_utils));
  return ZEB_debug_hook_add(ZEB_diag_user_hook, nullptr, HookSlot::kDiag);
}

void ZEB_diag_user_deinit() {
  if (ZEB_debug_hook_remove(ZEB_diag_user_hook, nullptr, HookSlot::kDiag) == OBU_SUCCESS) {
    pl_lib_deinit(_pl_ZEB_utils);
  }
}

}  // namespace

DEFINE_PLATFORM_LIB(ZEB_diag, ZEB_diag_user_init, ZEB_diag_user_deinit)

}  // namespace kandrel
