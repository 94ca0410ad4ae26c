// Reverse calls, the platform library "listener". <kandrel/remote.h> has the calls, and stub.h the way to
// make them from typed parameters.
//
// The DSP cannot start a call. The application keeps a thread waiting in the method `next2`, whose answer is
// a reverse request, and whose next call brings the result. kandrel_process/reverse_call.h is where the two
// meet.
//
// The listener's mutex is held whenever it touches a caller's buffers, and never across a wait or a log line.
// Only the lock of the pending request is taken under it.
#pragma once

#include <kandrel/remote.h>  // IWYU pragma: export

#include "platform/platform_libs/platform_libs.h"

namespace kandrel {

platform_lib_desc* _pl_listener();

// With handles of 64 bits. OBU_ENOTOPEN when the upper word is not 0.
Status remote_handle64_open(const char* name, uint64_t* ph);
Status remote_handle64_invoke(uint64_t h, uint32_t sc, remote_arg* pra);
Status remote_handle64_close(uint64_t h);

}  // namespace kandrel
