// The two byte streams of a reverse call, as port/apps/listener.h describes them. Nothing here logs or locks.
#pragma once

#include <kandrel/remote.h>

#include "platform/base/bounds.h"

namespace kandrel {

// Writes what falls into `window`, which begins `offset` bytes into the request's stream. Answers the length
// of the whole stream.
uint64_t pack_request(uint32_t sc, const remote_arg* pra, uint64_t offset, MutableBytes window);

enum class Unpacked { kWhole, kWrongLength, kCutShort };

// Copies an answer into the output buffers, as far as it matches them.
Unpacked unpack_answer(Bytes stream, uint32_t sc, const remote_arg* pra);

}  // namespace kandrel
