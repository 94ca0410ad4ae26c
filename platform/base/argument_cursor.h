// For the few skeletons that <kandrel/skeleton_table.h> cannot describe: takes the buffers of a call in
// order. Once one is missing or too short, all that follow are empty and `sound` is false. A call must bring
// exactly the buffers that its method takes, so its skeleton asks `whole` at the end.
#pragma once

#include <kandrel/remote.h>

#include "platform/base/bounds.h"

namespace kandrel {

class ArgumentCursor {
 public:
  ArgumentCursor(uint32_t sc, remote_arg* pra)
      : inputs_(pra, REMOTE_SC_INPUTS(sc)),
        outputs_(pra + inputs_.size(), REMOTE_SC_OUTPUTS(sc)),
        sound_(REMOTE_SC_INPUT_HANDLES(sc) == 0 && REMOTE_SC_OUTPUT_HANDLES(sc) == 0) {}

  // The first `count` elements of the next buffer.
  template <typename Element = uint8_t>
  Bytes input(uint32_t count = 1) {
    return take(inputs_, uint64_t{count} * sizeof(Element));
  }

  template <typename Element = uint8_t>
  MutableBytes output(uint32_t count = 1) {
    return take(outputs_, uint64_t{count} * sizeof(Element));
  }

  // A copy of the next input, which holds the call's scalars.
  template <typename Record>
  Record scalars() {
    return read_at<Record>(input<Record>(), 0).value_or(Record{});
  }

  // Takes an input of `count` lengths, and calls `visit` with each.
  template <typename Visit>
  void for_each_length(uint32_t count, Visit visit) {
    const Bytes lengths = input<uint32_t>(count);
    for (uint32_t offset = 0; const auto length = read_at<uint32_t>(lengths, offset);
         offset += sizeof *length) {
      visit(*length);
    }
  }

  size_t outputs_left() const { return outputs_.size(); }
  bool sound() const { return sound_; }

  // Sound, with no buffer left over: the answer of a call whose buffers have all been taken.
  bool whole() const { return sound_ && inputs_.empty() && outputs_.empty(); }

 private:
  MutableBytes take(std::span<remote_arg>& buffers, uint64_t size) {
    sound_ = sound_ && !buffers.empty() && size <= buffers.front().buf.len;
    if (!sound_) return {};
    auto* bytes = static_cast<uint8_t*>(buffers.front().buf.pv);
    buffers = buffers.subspan(1);
    return {bytes, static_cast<size_t>(size)};
  }

  std::span<remote_arg> inputs_;
  std::span<remote_arg> outputs_;
  bool sound_;
};

}  // namespace kandrel
