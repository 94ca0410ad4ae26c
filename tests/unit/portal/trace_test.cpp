/*
 * Checks that a trace text is written to the driver only while tracing is on and the library is
 * running.
 */
#include "platform/kandrel_jov/trace.h"

#include <gtest/gtest.h>

#include "tests/support/driver_journal.h"

namespace kandrel {
namespace {

constexpr char kDevice[] = "/dev/kandrel_tracer";

TEST(Trace, TextsReachTheDriverOnlyInTraceModeAndOnceItOpens) {
  test::DriverJournal journal;
  ASSERT_EQ(pl_lib_init(_pl_kandrel_jov), 0);
  trace_stage("mode off");
  EXPECT_TRUE(journal.all().empty());

  set_jov_tracing_mode(0x1000);
  // Only the first open fails: its text is lost, not queued, and the next call opens the device.
  host::inject_fault({.device = kDevice, .method = 2, .times = 1});
  trace_stage("driver missing");
  trace_stage("sent");
  pl_lib_deinit(_pl_kandrel_jov);
  trace_stage("stopped");

  const auto writes = journal.calls(kDevice, 5);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].text(0), "sent");
}

}  // namespace
}  // namespace kandrel
