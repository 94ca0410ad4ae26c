#include "platform/listener/streams.h"

#include <algorithm>

#include "port/apps/listener.h"

namespace kandrel {
namespace {

std::span<const remote_arg> inputs_of(uint32_t sc, const remote_arg* pra) {
  return {pra, REMOTE_SC_INPUTS(sc)};
}

std::span<const remote_arg> outputs_of(uint32_t sc, const remote_arg* pra) {
  return {pra + REMOTE_SC_INPUTS(sc), REMOTE_SC_OUTPUTS(sc)};
}

// Two runs of bytes, each at its own position of a stream: copies where they overlap.
void copy_overlap(MutableBytes to, uint64_t to_position, Bytes from, uint64_t from_position) {
  const uint64_t first = std::max(to_position, from_position);
  const uint64_t end = std::min(to_position + to.size(), from_position + from.size());
  if (first >= end) return;
  std::memcpy(&to[first - to_position], &from[first - from_position], static_cast<size_t>(end - first));
}

Bytes bytes_at(const void* data, uint32_t length) { return {static_cast<const uint8_t*>(data), length}; }

}  // namespace

uint64_t pack_request(uint32_t sc, const remote_arg* pra, uint64_t offset, MutableBytes window) {
  uint64_t position = 0;
  const auto put_length = [&](uint32_t length) {
    copy_overlap(window, offset, bytes_at(&length, sizeof length), position);
  };
  for (const remote_arg& input : inputs_of(sc, pra)) {
    const StreamEntry entry(position, input.buf.len);
    put_length(input.buf.len);
    copy_overlap(window, offset, bytes_at(input.buf.pv, input.buf.len), entry.data);
    position = entry.end;
  }
  for (const remote_arg& output : outputs_of(sc, pra)) {
    put_length(output.buf.len);
    position += sizeof output.buf.len;
  }
  return position;
}

Unpacked unpack_answer(Bytes stream, uint32_t sc, const remote_arg* pra) {
  uint64_t position = 0;
  for (const remote_arg& output : outputs_of(sc, pra)) {
    const auto length = read_at<uint32_t>(stream, position);
    if (!length) return Unpacked::kCutShort;
    if (*length != output.buf.len) return Unpacked::kWrongLength;
    const StreamEntry entry(position, *length);
    copy_overlap({static_cast<uint8_t*>(output.buf.pv), *length}, entry.data, stream, 0);
    position = entry.end;
  }
  return position <= stream.size() ? Unpacked::kWhole : Unpacked::kCutShort;
}

}  // namespace kandrel
