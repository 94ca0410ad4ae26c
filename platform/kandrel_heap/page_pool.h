// The loader's page pool: the memory of library segments. It maps pages of the RTOS pool VURO_POOL_HLOS, asks
// the application processor for a block whenever that has no room, and gives a block back once nothing is
// mapped from it.
//
// Any thread but the listener's may call. The pool's lock is never held across a reverse call.
#pragma once

#include <cstdint>

#include "platform/base/status.h"

namespace kandrel {

// Zeroed pages that can be read and written; at `address` if that is not null and the range is free. Answers
// null or (void*)-1 for a failure. May wait for the application processor.
void* kandrel_sys_mmap(void* address, uint32_t length);

// Takes a range as kandrel_sys_mmap gave it. It never waits for the application processor when the range lies
// in one block: that stays mapped until the pool's collector gets to it.
Status kandrel_sys_munmap(void* address, uint32_t length);

// Answers what the RTOS does.
int kandrel_sys_mprotect(void* address, uint32_t length, int protection);

// Stops the pool's collector, at teardown.
void gc_thread_dl_disable();

}  // namespace kandrel
