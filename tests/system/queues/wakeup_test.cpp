// Early wakeups that a hosted library sends to the application.
#include <cstring>

#include "host/apps/queue.h"
#include "tests/modules/queues.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using Message = std::vector<uint8_t>;

class Wakeups : public SystemTest {
 protected:
  // The packets that wait in the ring towards the application, without taking them.
  std::vector<std::pair<dspqueue_packet_header, Message>> waiting() {
    uint8_t* memory = queue.memory().data();
    const SharedRing ring = SharedRing::at(memory, queue.memory().as<dspqueue_header>().front().response);
    std::vector<std::pair<dspqueue_packet_header, Message>> packets;
    for (uint32_t at = ring.reader->position; at != ring.writer->position;) {
      dspqueue_packet_header packet{};
      std::memcpy(&packet, ring.data + at, sizeof packet);
      const uint8_t* body = ring.data + at + kRingSlot + packet.buffer_bytes();
      packets.emplace_back(packet, Message(body, body + packet.message_length()));
      at += packet.footprint();
    }
    return packets;
  }

  apps::Module library = open_module("queues");
  apps::Queue queue{shell(), apps::QueueOptions{256, 256, true, true}};
};

TEST_F(Wakeups, CarryTheirDelayWhenThereIsOneAndAreSkippedByTheReader) {
  ASSERT_EQ(library.call(kQueuesImport, queue.id(), kNoCallback), 0);
  ASSERT_EQ(library.call(kQueuesWriteWakeup, 3000U, 0U), 0);
  ASSERT_EQ(library.call(kQueuesWriteWakeup, 0U, 0U), 0);
  ASSERT_EQ(library.call(kQueuesWrite, kQueuesNoBlock, in(std::vector<dspqueue_buffer>{}), in(Message{9})),
            0);

  const auto packets = waiting();
  ASSERT_EQ(packets.size(), 3U);
  constexpr uint32_t kDelay = 3000;
  const auto* delay = reinterpret_cast<const uint8_t*>(&kDelay);
  EXPECT_EQ(packets[0].first.flags,
            DSPQUEUE_PACKET_FLAG_WAKEUP | DSPQUEUE_PACKET_FLAG_MESSAGE | DSPQUEUE_PACKET_FLAG_USER_READY);
  EXPECT_EQ(packets[0].second, Message(delay, delay + sizeof kDelay));
  EXPECT_EQ(packets[1].first.flags, DSPQUEUE_PACKET_FLAG_WAKEUP | DSPQUEUE_PACKET_FLAG_USER_READY);
  EXPECT_EQ(packets[1].first.length, kRingSlot);

  apps::Packet got;
  ASSERT_EQ(queue.read(got), 0);
  EXPECT_EQ(got.message, Message{9});
  EXPECT_TRUE(waiting().empty());
  ASSERT_EQ(library.call(kQueuesClose), 0);
}

}  // namespace
}  // namespace kandrel::test
