// The module table, the platform library "mod_table": turns the handle of a remote call into a module's
// entry.
//
// Built-in services register during the start, on the main thread. Opens, calls and closes run on any number
// of dispatcher threads. The mutex of the opened modules is taken before that of the registry, and neither is
// held while a module or the loader runs.
#pragma once

#include <kandrel/remote.h>

#include <cstdint>

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_mod_table();

// The handles under which built-in services are reached without an open.
enum ConstHandle : uint32_t {
  kRemotectlHandle = 0,
  kProcessGroupHandle = 1,
  kListenerHandle = 3,
  kCurrentProcess1Handle = 4,
  kMsgd1Handle = 5,
  kPerfHandle = 6,
  kListener1Handle = 7,
  kRemotectl1Handle = 8,
  kPerf1Handle = 9,
  kLastConstHandle = 10,  // every opened module has a handle above it
};

// Every registration copies its text, and lasts until the library stops.

// An override is opened in place of any library of its name.
Status mod_table_register_static_override(const char* name, skel_invoke entry);
Status mod_table_register_static_override1(const char* uri, skel_handle_invoke entry);

// A static module stands in for a library that cannot be loaded or has no entry.
Status mod_table_register_static(const char* name, skel_invoke entry);
Status mod_table_register_static1(const char* uri, skel_handle_invoke entry);

// OBU_EEXITING when the handle is taken.
Status mod_table_register_const_handle(uint32_t handle, const char* name, skel_invoke entry);
Status mod_table_register_const_handle1(uint32_t handle, uint64_t h64, const char* name,
                                        skel_handle_invoke entry);

// A library was opened. `capacity` is that of the buffer that holds `file`.
using ModuleOpenNotice = Status (*)(const char* file, int32_t capacity, void* library, uint32_t address,
                                    uint32_t size);
// A close ended a module; `library` is null for a built-in one. Runs under the mutex of the opened modules.
using ModuleCloseNotice = Status (*)(void* library);
// Before and after every call of an opened module.
using MethodNotice = Status (*)(uint32_t handle, uint32_t method);

// Replaces all four; any may be null, and their results are not read. Answers 0.
Status module_register_notify(ModuleOpenNotice open, ModuleCloseNotice close, MethodNotice begin,
                              MethodNotice end);

// Opens a plain name or a module URI: an override, else a library, else a static module. When there is no
// such library or entry and no static module either, the result is still 0: the handle is 0 then, `nErr` has
// the reason and `dlerror` the loader's text. `nErr` may be null.
Status mod_table_open(const char* name, int32_t* handle, char* dlerror, int32_t dlerrorLen, int32_t* nErr);

// The module's result, or OBU_ENOMODULE. Allocates nothing after the process's first call.
Status mod_table_invoke(uint32_t handle, uint32_t sc, remote_arg* pra);

// Does not wait for calls in flight: the handle serves on until the last of them ends the module.
// OBU_ENOTOPENED for a handle that is not open, or is closed already. `nErr` may be null.
Status mod_table_close(int32_t handle, char* dlerror, int32_t dlerrorLen, int32_t* nErr);

}  // namespace kandrel
