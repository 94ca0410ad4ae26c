// Whatever a queue's memory holds, and however it changes, the calls stay inside it.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/kandrel_dspqueue/src/queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kandrel;
  constexpr uint32_t kCount = 1;
  constexpr size_t kRounds = 8;
  static dspqueue_process_state state;
  static QueueTable table{.state = &state};
  std::vector<uint8_t> memory(data, data + size);
  dspqueue_record queue{.owner = &table, .memory = memory};
  if (adopt_header(queue, kCount) != OBU_SUCCESS) return 0;
  queue.uses_dspsignal = false;

  // The layout is overwritten at the end of round 4, so rounds 0 to 4 run on it as adopted, and
  // rounds 5 to 7 on what the overwriting left.
  for (size_t round = 0; round < kRounds; ++round) {
    dspqueue_buffer buffers[2];
    // A write takes its length from one input byte, at most 255, so it cannot ask for more than
    // this array holds.
    uint8_t message[UINT8_MAX] = {};
    uint32_t length = 0;
    uint64_t value = 0;
    dspqueue_peek_noblock(&queue, nullptr, nullptr, &length);
    const int result =
        dspqueue_read_noblock(&queue, nullptr, std::size(buffers), nullptr,
                              round % 2 == 0 ? buffers : nullptr, sizeof message, &length, message);
    // A message is stored in the queue's memory beside the header, so one as long as the whole
    // memory cannot be genuine.
    if (result == OBU_SUCCESS && length >= size) std::abort();
    // Counts back from the last byte: with 100 bytes, round 0 uses data[99] and round 7 data[92].
    dspqueue_write_noblock(&queue, 0, 0, nullptr, data[size - 1 - round], message);
    dspqueue_get_stat(&queue, round, &value);
    // Halfway, the application scribbles over the layout.
    if (round == kRounds / 2) std::fill_n(memory.begin(), offsetof(dspqueue_header, queue_count), UINT8_MAX);
  }
  return 0;
}
