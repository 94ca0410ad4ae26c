// The rules of the signals that a packet queue never breaks, so that no system test sees them.
#include "platform/dspsignal/dspsignal.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "host/drivers/link.h"
#include "host/vuro/mq_control.h"
#include "platform/zox_portal/portal.h"
#include "port/drivers/dspsignal.h"
#include "tests/support/log_capture.h"

namespace kandrel::test {
namespace {

constexpr uint32_t kCpu = 0xFFFF;
constexpr uint32_t kForever = 0xFFFFFFFF;
constexpr uint32_t kPatienceUs = 10'000'000;  // long enough for any reader that is still running

// Raises a signal from the CPU's side, past the shell's own dspsignal calls.
void raise_from_cpu(uint32_t id) { host::shell_link().control.switchboard().signals.send_to_shell(id); }

// Puts the bytes into the queue that the shell reads, as the kernel would.
bool send_from_kernel(const std::vector<uint8_t>& message) {
  // The name carries the id of this process, so the message reaches the reader of this shell
  // alone.
  char name[VURO_MQ_NAME_SIZE];
  std::snprintf(name, sizeof name, port::kDspsignalQueueFormat, vuro_process_get_id());
  return host::send_as_creator(name, message);
}

uint32_t wait(uint32_t id, uint32_t timeout_us) { return dspsignal_wait(kCpu, id, timeout_us); }

class Dspsignal : public testing::Test {
 protected:
  Dspsignal() { pl_lib_init(_pl_u2g_client); }
};

// The ids end at 1023: 1024 is refused here, and the next test creates 1023. A second create of a
// live id has a status of its own, and an id that was destroyed is treated like one that never
// existed.
TEST_F(Dspsignal, RefusesBadAndUnusedIds) {
  EXPECT_EQ(dspsignal_create(0, 5, 0), Status(0x8000040e));
  EXPECT_EQ(dspsignal_create(kCpu, 1024, 0), Status(0x8000040e));
  ASSERT_EQ(dspsignal_create(kCpu, 5, 0), 0);
  EXPECT_EQ(dspsignal_create(kCpu, 5, 0), Status(0x80000420));
  ASSERT_EQ(dspsignal_destroy(kCpu, 5), 0);
  for (const uint32_t id : {5, 6, 600}) {
    EXPECT_EQ(dspsignal_signal(kCpu, id), 39) << id;
    EXPECT_EQ(dspsignal_cancel_wait(kCpu, id), 39) << id;
    EXPECT_EQ(dspsignal_destroy(kCpu, id), 39) << id;
    // With no timeout to sit out, an id that was wrongly accepted would fail the check instead of
    // hanging the test.
    EXPECT_EQ(wait(id, 0), 39U) << id;
  }
}

TEST_F(Dspsignal, ASignalEndsOneWaitAndACancelEveryWaitUntilTheIdIsCreatedAnew) {
  ASSERT_EQ(dspsignal_create(kCpu, 1023, 0), 0);
  raise_from_cpu(1023);
  // The signal came before the wait and must have been kept, or this wait would never end.
  EXPECT_EQ(wait(1023, kForever), 0U);
  ASSERT_EQ(dspsignal_signal(kCpu, 1023), 0);
  // The first wait used up the CPU's signal, and dspsignal_signal goes the other way, so there is
  // nothing to receive and the timeout runs out.
  EXPECT_EQ(wait(1023, 2000), 0x8000040cU) << "a send does not come back";

  ASSERT_EQ(dspsignal_cancel_wait(kCpu, 1023), 0);
  // A cancel is not used up by the wait that it ends, so the second wait returns at once as well.
  // Only the new create below clears it, which the plain timeout then shows.
  EXPECT_EQ(wait(1023, kForever), 46U);
  EXPECT_EQ(wait(1023, kForever), 46U);
  ASSERT_EQ(dspsignal_destroy(kCpu, 1023), 0);
  ASSERT_EQ(dspsignal_create(kCpu, 1023, 0), 0);
  EXPECT_EQ(wait(1023, 0), 0x8000040cU);
  EXPECT_EQ(dspsignal_destroy(kCpu, 1023), 0);
}

// Whatever the bytes of a message of another length would name, it raises no signal, and the reader goes on.
TEST_F(Dspsignal, AMessageOfAnyLengthButFourBytesIsRefused) {
  const LogCapture log;
  ASSERT_EQ(dspsignal_create(kCpu, 5, 0), 0);
  ASSERT_EQ(dspsignal_create(kCpu, 6, 0), 0);
  std::vector<uint8_t> longest(64);
  // The message begins with the four bytes of id 5, so a reader that looked at no more than those
  // would raise that signal.
  longest[0] = 5;
  const struct {
    std::vector<uint8_t> message;
    const char* line;
  } cases[] = {
      {{}, "dspsignal_mq_thread: Received a signal message of 0 bytes"},
      {{5}, "dspsignal_mq_thread: Received a signal message of 1 bytes"},
      {{5, 0}, "dspsignal_mq_thread: Received a signal message of 2 bytes"},
      {{5, 0, 0}, "dspsignal_mq_thread: Received a signal message of 3 bytes"},
      {{5, 0, 0, 0, 0}, "dspsignal_mq_thread: Received a signal message of 5 bytes"},
      {longest, "dspsignal_mq_thread: Received a signal message of 64 bytes"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(send_from_kernel(c.message));
    // A good message behind the bad one serves as a marker. Once signal 6 arrives, the reader has
    // dealt with both, so the wait for 5 needs no time and the log line must be there.
    ASSERT_TRUE(send_from_kernel({6, 0, 0, 0}));
    EXPECT_EQ(wait(6, kPatienceUs), 0U) << "the reader has come past the message: " << c.line;
    EXPECT_EQ(wait(5, 0), 0x8000040cU) << c.line;
    EXPECT_TRUE(log.contains(c.line)) << c.line;
  }
  EXPECT_FALSE(send_from_kernel(std::vector<uint8_t>(65, 5))) << "the queue admits nothing longer";
}

}  // namespace
}  // namespace kandrel::test
