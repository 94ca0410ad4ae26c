/*
 * Checks how a call is answered: by which callback, after which early answer, and with which
 * header. The fixture's callbacks write their names into `answers`, so a test compares the whole
 * sequence of one call. Latency, poll mode and capabilities stay set from one run to the next, so
 * each case sets what it depends on. The last test follows one call through its timeline events
 * and trace notices.
 */
#include "platform/kandrel_jov/trace.h"
#include "platform/kandrel_timeline/timeline.h"
#include "tests/support/driver_journal.h"
#include "tests/unit/engine/engine_fixture.h"

namespace kandrel::test {
namespace {

using Answer = EngineTest;

TEST_F(Answer, TakesTheRoadThatTheSettingsAndTheCallerChoose) {
  const struct {
    const char* what;
    // Latencies from 1 to 200 allow an early answer, while 0 and 201 do not.
    uint32_t latency = 0;
    bool poll_mode = false, caller_polls = false, main_thread = false;
    uint32_t handle = 11;
    int32_t result = 0, early_result = 0;
    // By default the call is answered once, through the response callback. An early answer is
    // followed by a final one through the poll callback, with flag 0 and a time unless the caller
    // polls.
    std::vector<std::string> expected = {"response flag 1"};
  } cases[] = {
      {"no latency"},
      {.what = "shortest latency", .latency = 1, .expected = {"early", "poll with time flag 0"}},
      {.what = "longest latency",
       .latency = 200,
       .result = 7,
       .expected = {"early", "poll with time flag 0"}},
      {.what = "latency too long", .latency = 201},
      {.what = "const handle", .latency = 1, .poll_mode = true, .caller_polls = true, .handle = 10},
      {.what = "early answer refused",
       .latency = 1,
       .early_result = -1,
       .expected = {"early", "response flag 1"}},
      {.what = "caller does not poll", .latency = 1, .poll_mode = true},
      {.what = "poll mode off", .caller_polls = true},
      {.what = "polled", .poll_mode = true, .caller_polls = true, .expected = {"poll flag 1"}},
      {.what = "polled and early",
       .latency = 1,
       .poll_mode = true,
       .caller_polls = true,
       .expected = {"early", "poll flag 1"}},
      {.what = "polled failure", .poll_mode = true, .caller_polls = true, .result = 7},
      {.what = "main thread", .latency = 1, .poll_mode = true, .caller_polls = true, .main_thread = true},
  };
  // A valid latency is not enough by itself: until cpu_capabilities is set, the call must get no
  // early answer.
  kandrel_invoke_set_qos_latency(state, 1);
  EXPECT_EQ(run(Shape{}), 0U);
  EXPECT_THAT(answers, ElementsAre("response flag 1")) << "before the application takes early answers";
  host::settings().cpu_capabilities = 1;

  for (const auto& c : cases) {
    kandrel_invoke_set_qos_latency(state, c.latency);
    kandrel_invoke_update_poll_mode(state, c.poll_mode ? 2 : 0, 500);
    // The timeout of 500 is passed in both modes but must be kept only while poll mode is on.
    EXPECT_EQ(state->poll_timeout, c.poll_mode ? 500U : 0U);
    // Leaves no callback but the response. Nothing puts the others back, so this case has to stay
    // the last.
    if (c.main_thread) ctx.callbacks = {.response = ctx.callbacks.response};
    module = [&](remote_arg*) { return c.result; };
    early_result = c.early_result;
    Message message({.handle = c.handle});
    // The 0x10 in the message's context marks a caller that polls. Poll mode of the process alone
    // does not lead to a polled answer.
    message.msg.ctx = c.caller_polls ? 0x10 : 0;
    EXPECT_EQ(run(message), static_cast<uint32_t>(c.result)) << c.what;
    EXPECT_EQ(answers, c.expected) << c.what;
  }
}

TEST_F(Answer, ACallWithoutAHeaderGetsNoArgumentsAndNothingOfTheCallBefore) {
  // This call leaves arguments and a header behind, which the calls without a header must not see.
  EXPECT_EQ(run(Shape{.in = {{0x10000, 8}}}), 0U);
  cache.take();
  // A stale argument pointer would turn the result into -1 and fail the check in the loop.
  module = [](remote_arg* pra) { return pra == nullptr ? 0 : -1; };
  for (const uint32_t handle : {3, 11}) {
    Message message({.handle = handle});
    message.msg.page = {};
    EXPECT_EQ(run(message), 0U);
    EXPECT_EQ(answered_header, nullptr);
  }
  EXPECT_THAT(take_cache_calls(cache), IsEmpty());
}

TEST_F(Answer, AProcessKillTouchesNothingUnlessItComesFromPid0) {
  Message message({.handle = 1, .in = {{0x10000, 4}}});
  // Method 1 with one input, where the fixture builds method 2. With pid 5 the call is refused
  // before its header is touched.
  message.msg.sc = 0x01010000;
  EXPECT_EQ(run(message), 0x80000414);
  EXPECT_EQ(answered_header, nullptr);
  EXPECT_THAT(take_cache_calls(cache), IsEmpty());

  message.msg.pid = 0;
  // This status comes from the module table, so with pid 0 the call got past the check that
  // stopped it above.
  EXPECT_EQ(run(message), 0x8000043e) << "the module table knows no handle 1 here";
}

TEST_F(Answer, ComesEvenWithoutAProcess) {
  ctx.process = nullptr;
  EXPECT_EQ(run(Shape{}), 0x8000040e);
  EXPECT_EQ(static_cast<uint32_t>(kandrel_invoke_set_qos_latency(nullptr, 1)), 0x8000041d);
}

TEST_F(Answer, LeavesItsStagesInTheTimelineAndTheTrace) {
  // The entries must follow the head directly in memory, as the timeline receives only the address
  // of the head. Sixteen slots hold the twelve events without a wrap, so write_index is also their
  // count.
  struct {
    timeline_ring head{1, 0, 16, 0};
    timeline_entry entries[16] = {};
  } ring;
  kandrel_timeline timeline{&ring.head, 16, true, true};
  state->timeline = &timeline;
  host::settings().cpu_capabilities = 1;
  kandrel_invoke_set_qos_latency(state, 100);
  ASSERT_EQ(pl_lib_init(_pl_kandrel_jov), 0);
  set_jov_tracing_mode(1);
  const DriverJournal journal;
  EXPECT_EQ(run(Shape{.in = {{0x10000, 8}}}), 0U);

  std::vector<uint32_t> events;
  for (const timeline_entry& entry : std::span(ring.entries, ring.head.write_index)) {
    events.push_back(entry.event);
    EXPECT_EQ(entry.group, 7U);
  }
  EXPECT_THAT(events, ElementsAre(13, 14, 15, 16, 17, 20, 27, 28, 29, 46, 47, 35));
  std::vector<std::string> notices;
  for (const JournalEntry& entry : journal.all()) {
    // c_str() cuts the text at its first zero byte.
    const std::string text = entry.inputs.empty() ? "" : entry.text(0).c_str();
    // The prefix that is cut off below has 13 characters. Notices of the module table are left out
    // because the list is about the engine's own stages.
    if (text.starts_with("kandrel_msg: ") && !text.starts_with("kandrel_msg: mod_table"))
      notices.push_back(text.substr(13));
  }
  EXPECT_THAT(notices, ElementsAre("invoke_dispatch: begin", "mapping_pages: done", "method_invoke: done",
                                   "early_response: done", "put_remote_args: done", "cache_flush: done",
                                   "dsp_unmap_pages: done", "send_response: done", "invoke_dispatch: done"));
}

}  // namespace
}  // namespace kandrel::test
