// The streams in which the listener interface carries a reverse call, for an application that fetches its
// reverse calls itself. A request's stream holds each input as a u32 length and its bytes, and then each
// output's capacity as a u32. An answer's holds each output as a u32 length and its bytes. The bytes of a
// buffer that is not empty start at the next multiple of 8.
//
//   ReverseCall call{.caller = ctx, .handle = handle, .sc = sc};
//   const std::vector<uint32_t> capacities = read_request(stream, call);
//   answer.resize(answer_length(capacities));
//   lay_out_answer(capacities, answer, call);
//   const Result result = shell.services().serve(call);  // and `answer` is the answer's stream
//
// Nothing here locks or keeps anything. The bytes of a buffer are aligned to 8 when its stream is.
#pragma once

#include "host/apps/service.h"

namespace kandrel::apps {

// Points `call.inputs` into `stream`, a request's stream from its start, and answers the capacities of the
// outputs, as many as `call.sc` counts. Bytes after them are ignored. Throws an Error with OBU_EBADARG when
// the stream ends before them; `call.inputs` is then unspecified.
std::vector<uint32_t> read_request(std::span<const uint8_t> stream, ReverseCall& call);

// The length of the stream of an answer whose outputs have these capacities.
size_t answer_length(std::span<const uint32_t> capacities);

// Writes the length of each output into `stream`, zeroes the rest of it, and points `call.outputs` at the
// bytes of the outputs: what a service writes there is the answer. Throws an Error with OBU_EBADARG, and
// writes nothing, when `stream` is shorter than answer_length(capacities).
void lay_out_answer(std::span<const uint32_t> capacities, std::span<uint8_t> stream, ReverseCall& call);

}  // namespace kandrel::apps
