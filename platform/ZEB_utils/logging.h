// The logging core, the platform library ZEB_utils. It turns a log call (platform/base/log.h) into one line
// and hands that to the hooks, on the calling thread. It writes nothing anywhere itself.
//
// Logging allocates nothing and works before the library has started. Its one lock guards the filters, is
// innermost, and is never held across a hook or a heap call. Hooks are read without a lock, so add and remove
// them only while no other thread logs.
#pragma once

#include <kandrel/log.h>

#include <cstdarg>
#include <cstdint>

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_ZEB_utils();

inline constexpr int kLogLineSize = 256;

// `text` is the finished line, prefix included. `level` has no routing bits, and `args` is the hook's own,
// unconsumed copy of the caller's arguments. `file` is only the base name for a runtime line.
using debug_hook = void (*)(void* ctx, int level, const char* file, int line, const char* text,
                            const char* format, va_list args, uint32_t process_id, uint32_t thread_id);

// Hooks run in this order. ZEB_LOG_TO_APPS picks the first alone, and ZEB_LOG_TO_DIAG the other two.
enum class HookSlot { kApps = 0, kSpare = 1, kDiag = 2 };

// Replaces what the slot held. On OBU_ENOMEM the slot is unchanged.
Status ZEB_debug_hook_add(debug_hook fn, void* ctx, HookSlot slot);

// OBU_ENOHOOK unless the slot holds this function with this context.
Status ZEB_debug_hook_remove(debug_hook fn, void* ctx, HookSlot slot);

// As ZEB_debug_v2, without touching thread-local storage: for the C library's standard streams.
[[gnu::format(printf, 4, 5)]] void ZEB_debug_legacy(int level, const char* file, int line, const char* format,
                                                    ...);

// ZEB_debug under the runtime linker's name for it.
inline void rtld_msg(const char* message, int level, const char* file, int line) {
  ZEB_debug(message, level, file, line);
}

uint32_t get_process_id();

// Stores the tag of the protection domain, such as "[DU]:"; leaves `tag` alone while the type is unknown.
Status get_pd_type(const char** tag);

// What follows the last "/", or all of the path.
const char* get_filename_from_path(const char* path);

}  // namespace kandrel
