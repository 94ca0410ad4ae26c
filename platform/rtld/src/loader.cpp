#include "platform/rtld/src/loader.h"

namespace kandrel {

constinit LoaderMutex dlmutex;
constinit NotifyHooks dlNotify = {};

void loader_lock() { dlmutex.lock(); }
void loader_unlock() { dlmutex.unlock(); }

void rtld_register_notify(LoadHook load, UnloadHook unload) {
  dlNotify.load = load;
  dlNotify.unload = unload;
}

}  // namespace kandrel
