/*
 * Runs the portal's client calls against a journal of driver calls, and checks both what the
 * caller gets back and what reached the driver. The fixture starts the client library, and the
 * tests then open devices and call through the handles. In the journal, method 2 is an open and
 * method 3 a close, and injected faults pick their calls by the same numbers.
 */
#include <gmock/gmock.h>

#include <thread>

#include "platform/ZEB_utils/panic.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/zox_portal/driver_call.h"
#include "tests/support/driver_journal.h"
#include "tests/support/exceptions.h"
#include "tests/support/log_capture.h"

namespace kandrel {
namespace {

using testing::ElementsAre;

constexpr char kDevice[] = "/dev/kandrel_tracer";

class Portal : public testing::Test {
 protected:
  Portal() { pl_lib_init(_pl_u2g_client); }

  test::DriverJournal journal_;
};

TEST_F(Portal, SendsEachArgumentAsItsWords) {
  const int32_t handle = u2g_client_open(kDevice);
  const int marker = 0;
  EXPECT_EQ(zox_invoke(handle, 0x100), int32_t(0x80000414));
  // A 64-bit argument takes two words, low word first: 0x400000003 arrives as 3, 4. The others
  // take one each, so these seven arguments make nine words.
  zox_invoke(handle, 0x100, uint8_t{1}, -2, uint64_t{0x400000003}, &marker, nullptr, true, int64_t{-1});

  const auto calls = journal_.calls(kDevice, 0x100);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[0].words, ElementsAre());
  EXPECT_THAT(calls[1].words, ElementsAre(1, 0xfffffffe, 3, 4, uintptr_t(&marker), 0, 1, ~0u, ~0u));
}

TEST_F(Portal, AFullTableClosesTheNewHandleAndAFreedSlotIsReused) {
  std::vector<int32_t> handles;
  for (int i = 0; i < 128; ++i) handles.push_back(u2g_client_open(kDevice));
  EXPECT_THAT(handles, testing::Each(testing::Gt(4)));

  EXPECT_EQ(u2g_client_open(kDevice), -1);
  // The driver did open the 129th handle and only the table had no room, so the first close on
  // record must carry that surplus handle.
  const int32_t surplus = journal_.calls(kDevice, 2).back().result;
  EXPECT_THAT(journal_.calls(kDevice, 3).at(0).words, ElementsAre(surplus));
  EXPECT_GT(zox_open_unrecorded(kDevice), 0);

  u2g_client_close(handles[5]);
  EXPECT_EQ(zox_invoke(handles[5], 5, "x", 1), -1);
  // Unlike a close, the reset gives up the slot but leaves the handle usable, so the call after it
  // still returns 0. With the close of handles[5], two slots are free: two opens succeed and the
  // third fails.
  u2g_reset_client_handle_locked(handles[70]);
  EXPECT_EQ(zox_invoke(handles[70], 5, "x", 1), 0);
  EXPECT_GT(u2g_client_open(kDevice), 0);
  EXPECT_GT(u2g_client_open(kDevice), 0);
  EXPECT_EQ(u2g_client_open(kDevice), -1);
}

TEST_F(Portal, ALongNameIsCutAndAnUnknownOneRefused) {
  EXPECT_EQ(u2g_client_open(std::string(200, 'n').c_str()), -1);
  EXPECT_EQ(journal_.all().at(0).device, std::string(127, 'n'));
}

TEST_F(Portal, ReportsAFailureToTheApplicationTwiceAndToTheRingButNeverToADriver) {
  const test::LogCapture log;
  const test::LogCapture diagnostic(test::LogCapture::kAllRuntimeLevels, HookSlot::kDiag);
  EXPECT_EQ(u2g_client_open("/dev/none"), -1);
  u2g_client_close(0x77);

  const char* const opening = "Error 0x8000042c: u2g_client_open_ex failed for /dev/none\n";
  const char* const closing = "u2g_client_close: failed for handle 0x77, nErr 0xffffffff\n";
  for (const int level : {18, 19}) EXPECT_THAT(log.messages(level), ElementsAre(opening, closing));
  EXPECT_THAT(test::debug_ring_text(),
              testing::AllOf(testing::HasSubstr(opening), testing::EndsWith(closing)));
  EXPECT_THAT(diagnostic.messages(), testing::IsEmpty());
}

TEST_F(Portal, AFullTablePassesThePanicCheck) {
  const uint32_t listed = 0x8000042d;
  mark_process_created();
  olmi_current_process1_panic_err_codes(0, &listed, 1);
  for (int i = 0; i < 128; ++i) u2g_client_open(kDevice);
  // The table is full by now, so this 129th open is the one that fails with the listed code.
  test::exception_of([] { u2g_client_open(kDevice); });
  EXPECT_THAT(test::debug_ring_text(), testing::EndsWith("panic error code : 0x8000042d\n"));
}

TEST_F(Portal, KeepsTheFirstExitHook) {
  EXPECT_EQ(u2g_client_atexit([](void*) {}, nullptr), 0);
  EXPECT_EQ(u2g_client_atexit([](void*) {}, nullptr), int32_t(0x8000041a));
}

TEST_F(Portal, ALazyDeviceRetriesAFailedOpenAndThenOpensOnceForAllThreads) {
  LazyDevice device(kDevice);
  host::inject_fault({.device = kDevice, .method = 2, .times = 1});
  EXPECT_FALSE(device.open());
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_TRUE(device.open()); });
  }
  // One open is the injected failure and the other is shared by all eight threads, which the block
  // above has joined before the count.
  EXPECT_EQ(journal_.calls(kDevice, 2).size(), 2u);

  device.close();
  device.close();
  EXPECT_EQ(journal_.calls(kDevice, 3).size(), 1u);
}

TEST_F(Portal, AnInjectedFaultHitsOnlyTheChosenCalls) {
  const int32_t handle = u2g_client_open(kDevice);
  // `after` lets the first call through and `times` covers the next two, so the fourth call gets 0
  // again.
  host::inject_fault({.device = kDevice, .method = 5, .result = 9, .times = 2, .after = 1});
  std::vector<int32_t> results;
  for (int i = 0; i < 4; ++i) results.push_back(zox_invoke(handle, 5, "x", 1));
  EXPECT_THAT(results, ElementsAre(0, 9, 9, 0));
}

}  // namespace
}  // namespace kandrel
