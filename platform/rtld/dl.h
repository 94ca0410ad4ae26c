// The runtime linker's calls. Those of <kandrel/dlfcn.h> are described there; they live in our namespace, and
// the export table gives them their public names.
//
// The order of the locks: the lock of a name that is being loaded, `dlmutex`, and then any one of the lock of
// the names, the link map's, the overrides', the lists' and the loader error's. `dlmutex` is held while
// initialisers, finalisers and the notification hooks run, and released while a file is mapped.
#pragma once

#include <kandrel/dl_types.h>  // IWYU pragma: export

#include <cstdint>
#include <span>

#include "platform/rtld/hooks.h"

namespace kandrel {

// Starts the loader, with the shell, which lies at `base`, as its first object. A needed library with one of
// the `builtin` names, which must last, is never loaded. Only the first call does anything.
[[nodiscard]] bool dlinitex_pie(std::span<const char* const> builtin, const rtld_vtbl& table, uintptr_t base);

void* dlopen(const char* name, int mode);
void* dlopenbuf(const char* name, const char* buffer, int length, int mode);
int dlclose(void* handle);
void* dlsym(void* handle, const char* name);
int dladdr(const void* address, Dl_info* info);
int dlinfo(void* handle, int request, void* out);
char* dlerror();

// As dladdr, but knows static functions too, and never waits for a lock: for crash reports.
int kandrel_dladdr(const void* address, Dl_info* info);

// The C++ runtime counts a thread-exit destructor of the library around `address`: +1 when it is registered,
// -1 when it has run. The library stays in memory meanwhile.
void __dl_cxa_refcount(const void* address, int delta);

struct tls_index {
  uint32_t module;
  uint32_t offset;
};

// The calling thread's copy of a thread-local variable; null when no loaded library is that module.
void* __tls_get_addr(const tls_index* index);

// Take and release `dlmutex`, which is not recursive.
void loader_lock();
void loader_unlock();

// Both hooks run under `dlmutex`: after a library's initialiser, and before its finaliser.
using LoadHook = Status (*)(const char* path, int32_t path_length, void* library, uint32_t load_address,
                            uint32_t load_size);
using UnloadHook = Status (*)(void* library);
void rtld_register_notify(LoadHook load, UnloadHook unload);

// Appends the list of libraries, with "*" after each line, or answers OBU_ESMALLBUF after what fitted. Never
// waits for a lock.
Status rtld_update_process_state_log(port::process_state_log& log);

}  // namespace kandrel
