#include "platform/listener/src/skeleton.h"

#include <kandrel/skeleton_table.h>

#include "platform/base/argument_cursor.h"

namespace kandrel {
namespace {

int32_t olmi_listener_next_invoke(uint64_t /*h*/, uint32_t sc, remote_arg* pra) {
  struct Scalars {
    uint32_t prevCtx, prevResult, outBufs, inBuffers, inBufLenReq, routBufLenReq;
  };
  constexpr uint32_t kScalarOutputs = 3;

  ArgumentCursor call(sc, pra);
  const auto counts = call.scalars<Scalars>();
  call.output<uint32_t>(kScalarOutputs);
  call.for_each_length(counts.outBufs, [&](uint32_t length) { call.input(length); });
  call.for_each_length(counts.inBuffers, [&](uint32_t capacity) { call.output(capacity); });
  call.output<int32_t>(counts.inBufLenReq);
  call.output<int32_t>(counts.routBufLenReq);
  return call.whole() ? OBU_EREFUSED : OBU_EBADARG;
}

int32_t olmi_listener_invoke_get_in_bufs(uint64_t /*h*/, uint32_t sc, remote_arg* pra) {
  struct Scalars {
    uint32_t ctx, inBuffers;
  };

  ArgumentCursor call(sc, pra);
  call.for_each_length(call.scalars<Scalars>().inBuffers, [&](uint32_t capacity) { call.output(capacity); });
  return call.whole() ? OBU_EREFUSED : OBU_EBADARG;
}

using InWord = skel::In<uint32_t>;
using OutWord = skel::Out<uint32_t>;
using OutStream = skel::OutSequence<uint8_t>;

constexpr skel::Method kMethods[] = {
    skel::open_without_handle,
    skel::close_without_handle,
    olmi_listener_next_invoke,         // retired
    olmi_listener_invoke_get_in_bufs,  // retired
    skel::retired<>,                   // init
    skel::ignored<>,                   // init2
    skel::method<olmi_listener_next2, InWord, skel::In<Status>, skel::InSequence<uint8_t>, OutWord, OutWord,
                 OutWord, OutStream, OutWord>,
    skel::method<olmi_listener_get_in_bufs2, InWord, InWord, OutStream, OutWord>,
};

}  // namespace

int32_t olmi_listener_skel_invoke(uint32_t sc, remote_arg* pra) {
  return skel::dispatch(skel::without_open_and_close(kMethods), 0, sc, pra);
}

int32_t olmi_listener1_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kMethods, h, sc, pra);
}

}  // namespace kandrel
