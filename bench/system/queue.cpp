// A packet that is streamed to a library, against a call without arguments.

#include "host/apps/queue.h"

#include "bench/row.h"
#include "tests/modules/buffers.h"
#include "tests/modules/queues.h"
#include "tests/support/test_modules.h"

namespace kandrel::bench {
namespace {

constexpr int kPackets = 100'000;
constexpr int kCalls = 5000;

struct Stream {
  Stream() { reader.call(kQueuesImport, queue.id(), kNoCallback).check(); }

  // Returns once the library has read them all.
  void send_packets() {
    const std::array<uint8_t, 64> message{};
    const std::jthread draining([this] { reader.call(kQueuesDrain, kPackets).check(); });
    for (int sent = 0; sent < kPackets; ++sent) queue.write({message}).check();
  }

  apps::Shell shell{{.file_root = KANDREL_TEST_LIBRARIES}};
  apps::Module reader = shell.open(test::module_uri("queues"));
  apps::Module idle = shell.open(test::module_uri("buffers"));
  apps::Queue queue{shell};
};

const Row queue("queue", [] {
  const auto stream = std::make_shared<Stream>();
  return Sides{
      [=] { return nanoseconds_each(1, [&] { stream->send_packets(); }) / kPackets; },
      [=] { return nanoseconds_each(kCalls, [&] { stream->idle.invoke(kBuffersIgnore).check(); }); }};
});

}  // namespace
}  // namespace kandrel::bench
