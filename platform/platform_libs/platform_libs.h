// Platform libraries: the shell's services that need a start and a stop, counted by reference.
//
// `main` starts the libraries of `pl_list` in order, and a library starts those that it needs from its own
// init. The counts are safe for any thread, but nobody waits for a start that is under way.
#pragma once

#include <atomic>
#include <span>

#include "platform/base/status.h"

namespace kandrel {

struct platform_lib_desc {
  const char* name;
  std::atomic<uint32_t> refs = 0;
  std::atomic<Status> result = -1;  // of `init`; -1 until that has returned
  Status (*init)() = nullptr;       // either function may be absent
  void (*deinit)() = nullptr;
};

// A library is always named by its accessor, `_pl_` and its name.
using PlatformLib = platform_lib_desc* (*)();

// Takes a reference; the first one starts the library. Every reference is counted and gets the result of
// that one start, also when it failed.
Status pl_lib_init(PlatformLib library);

// Drops a reference; the last one stops the library if its start succeeded. Without one, does nothing.
void pl_lib_deinit(PlatformLib library);

// The libraries of the shell, in the order in which `main` starts them.
extern const std::span<const PlatformLib> pl_list;

// Starts the libraries in order, up to the first that fails.
Status pl_init(std::span<const PlatformLib> libraries);

// Releases the libraries in reverse order, whether `pl_init` reached them or not.
void pl_deinit(std::span<const PlatformLib> libraries);

// 1 from a `pl_init` that started every library of its list until the next `pl_deinit`, else 0.
uint32_t check_pl_init_state();

}  // namespace kandrel

// Defines the accessor `_pl_<library>`, which the component's header declares.
#define DEFINE_PLATFORM_LIB(library, start, stop)                                                 \
  platform_lib_desc* _pl_##library() {                                                            \
    static constinit platform_lib_desc desc{.name = #library, .init = (start), .deinit = (stop)}; \
    return &desc;                                                                                 \
  }
