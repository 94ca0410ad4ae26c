#include "host/apps/reverse_streams.h"

#include <kandrel/remote.h>

#include <algorithm>
#include <cstring>

#include "port/apps/listener.h"

namespace kandrel::apps {
namespace {

class StreamReader {
 public:
  explicit StreamReader(std::span<const uint8_t> stream) : stream_(stream) {}

  uint32_t length() {
    uint32_t word = 0;
    std::memcpy(&word, take(position_, sizeof word).data(), sizeof word);
    return word;
  }

  std::span<const uint8_t> buffer() {
    const uint64_t start = position_;
    const uint32_t size = length();
    return take(StreamEntry(start, size).data, size);
  }

 private:
  std::span<const uint8_t> take(uint64_t start, size_t size) {
    position_ = start + size;
    if (position_ > stream_.size()) throw Error(OBU_EBADARG, "the stream of a reverse call is cut short");
    return stream_.subspan(start, size);
  }

  std::span<const uint8_t> stream_;
  uint64_t position_ = 0;
};

}  // namespace

std::vector<uint32_t> read_request(std::span<const uint8_t> stream, ReverseCall& call) {
  StreamReader reader(stream);
  call.inputs.resize(REMOTE_SC_INPUTS(call.sc));
  for (auto& input : call.inputs) input = reader.buffer();
  std::vector<uint32_t> capacities(REMOTE_SC_OUTPUTS(call.sc));
  for (uint32_t& capacity : capacities) capacity = reader.length();
  return capacities;
}

size_t answer_length(std::span<const uint32_t> capacities) {
  uint64_t length = 0;
  for (const uint32_t capacity : capacities) length = StreamEntry(length, capacity).end;
  return length;
}

void lay_out_answer(std::span<const uint32_t> capacities, std::span<uint8_t> stream, ReverseCall& call) {
  if (stream.size() < answer_length(capacities))
    throw Error(OBU_EBADARG, "the answer of a reverse call has no room for its outputs");
  std::fill(stream.begin(), stream.end(), 0);
  call.outputs.clear();
  uint64_t position = 0;
  for (const uint32_t capacity : capacities) {
    const StreamEntry entry(position, capacity);
    std::memcpy(&stream[position], &capacity, sizeof capacity);
    call.outputs.push_back(stream.subspan(entry.data, capacity));
    position = entry.end;
  }
}

}  // namespace kandrel::apps
