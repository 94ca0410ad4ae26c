// Unpacking the answer of a reverse call stays inside the stream and the caller's buffers. The first bytes of
// an input are the lengths of those.

#include <array>
#include <vector>

#include "platform/listener/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kOutputs = 3;
  if (size < kOutputs) return 0;
  std::array<std::vector<uint8_t>, kOutputs> buffers;
  std::array<remote_arg, kOutputs> arguments{};
  for (size_t index = 0; index < kOutputs; ++index) {
    buffers[index].resize(data[index]);
    arguments[index].buf = {buffers[index].data(), data[index]};
  }
  kandrel::unpack_answer({data + kOutputs, size - kOutputs}, REMOTE_SC(0, 0, kOutputs, 0, 0),
                         arguments.data());
  return 0;
}
