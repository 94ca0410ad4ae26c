// The plain way to start a thread of the shell.
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "port/vuro.h"

namespace kandrel {

// Starts a joinable thread at the default priority, on a stack that the caller supplies. OBU_ETHREADCREATE
// leaves `*thread` as it was.
Status kandrel_thread_create(void (*entry)(void*), void* argument, void* stack, uint32_t stack_size,
                             const char* name, vuro_thread_t* thread);

}  // namespace kandrel
