// The interfaces `olmi_listener` and `olmi_listener1`, and the two methods that do their work.
#pragma once

#include <kandrel/remote.h>

#include "platform/base/status.h"

namespace kandrel {

int32_t olmi_listener_skel_invoke(uint32_t sc, remote_arg* pra);
int32_t olmi_listener1_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra);

// Answers the request `prevCtx`, unless that is 0, and sleeps until it can hand out the next. `bufsLenReq` is
// the length of the whole stream, which may exceed `bufsLen`. An answer that is not for the request in flight
// is refused with OBU_ENORECORD, and changes nothing.
Status olmi_listener_next2(uint32_t prevCtx, Status prevResult, const uint8_t* prevbufs, uint32_t prevbufsLen,
                           uint32_t* ctx, uint32_t* handle, uint32_t* sc, uint8_t* bufs, uint32_t bufsLen,
                           uint32_t* bufsLenReq);

// The stream of the request in flight again, from `offset` on. OBU_ENOTHREAD when there is none.
Status olmi_listener_get_in_bufs2(uint32_t ctx, uint32_t offset, uint8_t* bufs, uint32_t bufsLen,
                                  uint32_t* bufsLenReq);

}  // namespace kandrel
