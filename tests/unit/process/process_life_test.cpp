// A whole life of the process, seen from the inside: the test's thread is its main thread.
#include <gmock/gmock.h>

#include <thread>

#include "host/drivers/driver.h"
#include "host/drivers/platform_control.h"
#include "host/vuro/process_control.h"
#include "host/vuro/thread_control.h"
#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_heap/user_heap.h"
#include "platform/kandrel_process/current_process.h"
#include "platform/kandrel_process/process.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/creation_helper.h"
#include "platform/kandrel_process/src/uprocess.h"
#include "platform/kandrel_timeline/timeline.h"
#include "platform/par/par.h"
#include "tests/support/driver_journal.h"
#include "tests/support/full_heap.h"
#include "tests/support/log_capture.h"

namespace kandrel {
namespace {

constexpr char kQueue[] = "/dev/kandrel-pyt";

// Keeps the pool and the process library up around each test, stopping them in reverse order,
// after which no process object may be left. Most tests run the dispatch loop on their own thread
// and act on the process from a second one.
class ProcessLife : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pl_lib_init(_pl_ZEB_pool), 0);
    ASSERT_EQ(pl_lib_init(_pl_kandrel_uprocess), 0);
  }

  void TearDown() override {
    pl_lib_deinit(_pl_kandrel_uprocess);
    pl_lib_deinit(_pl_ZEB_pool);
    EXPECT_EQ(gproc, nullptr);
  }

  // Serves on this thread while `action` runs on another, from the moment that the process is configured.
  template <typename Action>
  void serve_during(Action action) {
    std::thread other([&] {
      // The waits on the journal fix the order: the process is configured first, then its main
      // thread is woken, and `action` starts only when the loop has made its 0x11f call.
      journal.calls("PLATFORM_ZOX_DRIVER", 299, 1);
      gproc->send(QueueMethod::kWakeThread, gproc->thread0.tidV);
      journal.calls(kQueue, 0x11f, 1);
      action();
    });
    // This thread stays in the loop until the exit message arrives, so every action has to finish
    // with end_waits(), or the join below is never reached.
    EXPECT_EQ(kandrel_uprocess_dispatchu(), 0);
    other.join();
  }

  // As when the application dies.
  static void end_waits() { gproc->send(QueueMethod::kProcessExit); }

  const test::DriverJournal journal;
};

TEST_F(ProcessLife, ExitOnlyStopsTheTimelineAndTheTeardownFreesIt) {
  // Four leading words and six more for a record. Word 1 holds a stale 99, so the 1 expected at
  // the end shows that it was really written.
  alignas(8) static std::array<uint32_t, 4 + 6> ring{1, 99, 1};
  host::set_timeline_buffer({reinterpret_cast<uint8_t*>(ring.data()), sizeof ring});
  host::process_settings().debuggable = true;
  serve_during([] {
    kandrel_timeline* timeline = gproc->invoke_state->timeline;
    kandrel_timeline_record(42, 0, timeline);
    // One call of method 0x10a fails during the exit, which must report success all the same.
    host::inject_fault({.device = kQueue, .method = 0x10a, .times = 1});
    EXPECT_EQ(olmi_current_process_exit(), 0);
    // A thread may still record after the exit, so the object has to stay valid here. Word 7 keeps
    // 42 and not 43, which shows that this record was dropped.
    kandrel_timeline_record(43, 0, timeline);
    EXPECT_EQ(gproc->invoke_state->timeline, timeline);
    end_waits();
  });
  EXPECT_EQ(ring[1], 1U);
  EXPECT_EQ(ring[7], 42U);
  EXPECT_EQ(gproc->invoke_state->timeline, nullptr);
}

TEST_F(ProcessLife, EveryExitAsksTheHeapForItsLeakReport) {
  constexpr uint32_t kLeaksOfTheWholeProcess = 2;
  set_leak_detect(kLeaksOfTheWholeProcess);
  const test::LogCapture log;
  serve_during([] {
    // The process already counts as exiting when the exit call comes, and the leak report must be
    // written even so.
    mark_process_exiting();
    EXPECT_EQ(olmi_current_process_exit(), 0);
    end_waits();
  });
  EXPECT_THAT(log.messages(2),
              testing::Contains(testing::MatchesRegex("DWB: filename :wosk_leak_block_info_.*_app_end.csv")));
}

TEST_F(ProcessLife, ItsEndFailsThePendingReverseCall) {
  // The reference takes over the request, which lets the test read its result after the process
  // has dropped it.
  const RequestRef request(make_rpc<listener_request>().release());
  ASSERT_TRUE(gproc->pending_request.publish(*request));
  serve_during(end_waits);
  EXPECT_EQ(request->completed, 1U);
  EXPECT_EQ(request->result, OBU_CODE(0x8000040d));
}

TEST_F(ProcessLife, SoDoesAFailedStart) {
  const RequestRef request(make_rpc<listener_request>().release());
  ASSERT_TRUE(gproc->pending_request.publish(*request));
  // With 0x100 failing, the dispatch returns its 5 without serving, so the pending request has to
  // be completed on this early way out too.
  host::inject_fault({.device = kQueue, .method = 0x100, .result = 5});
  EXPECT_EQ(kandrel_uprocess_dispatchu(), 5);
  EXPECT_EQ(request->completed, 1U);
  EXPECT_EQ(request->result, OBU_CODE(0x8000040d));
  EXPECT_FALSE(gproc->pending_request.publish(*request)) << "a later call would wait for ever";
}

TEST_F(ProcessLife, SoDoesTheEndOfAListenerThread) {
  const RequestRef request(make_rpc<listener_request>().release());
  ASSERT_TRUE(gproc->pending_request.publish(*request));
  serve_during([&] {
    // The fault makes both new threads end early, each with one 0x109 call. The end of the
    // ordinary thread must leave the request pending; only that of the listener may fail it.
    host::inject_fault({.device = kQueue, .method = 0x101});
    EXPECT_EQ(kandrel_uthread_create(*gproc, {.tidA = 5}), 0);
    journal.calls(kQueue, 0x109, 1);
    EXPECT_EQ(request->completed, 0U);
    EXPECT_EQ(kandrel_uthread_create(*gproc, {.tidA = 6, .listener = true}), 0);
    journal.calls(kQueue, 0x109, 2);
    EXPECT_EQ(request->result, OBU_CODE(0x8000040d));
    // Only the test's own reference is left, so the process has let go of the request.
    EXPECT_EQ(request->references, 1U);
    end_waits();
  });
}

TEST_F(ProcessLife, TheThirtyThirdPendingCreationIsRefusedAtOnce) {
  serve_during([&] {
    {
      // The helper cannot finish a creation without it.
      const std::lock_guard guard(gproc->mutex);
      for (uint32_t id = 1; id <= 32; ++id) EXPECT_EQ(kandrel_uthread_helper_post(*gproc, {.tidA = id}), 0);
      // The refusal has to be immediate: this thread holds the mutex that the helper needs, so
      // waiting for a free place would never end.
      EXPECT_EQ(kandrel_uthread_helper_post(*gproc, {.tidA = 33}), OBU_CODE(0x8000040c));
    }
    // Once the guard is gone the helper works through the queue in order, so the 32nd call carries
    // id 32. The exit is sent only after that, or some creations could still be pending.
    EXPECT_EQ(journal.calls(kQueue, 0x105, 32).at(31).words[0], 32U);
    end_waits();
  });
  // When the loop has ended, the helper takes no more work and answers with the same code as for a
  // full queue.
  EXPECT_EQ(kandrel_uthread_helper_post(*gproc, {.tidA = 34}), OBU_CODE(0x8000040c));
}

TEST_F(ProcessLife, AThreadThatGetsNoMemoryLeavesNothingBehind) {
  // Covers both places that a thread's memory comes from, so a block left behind in either shows
  // as a difference.
  const auto heap_use = [] {
    return std::pair(mem_heap_used(&rpcHeap), mem_heap_used(&threadStackPool.core));
  };
  const auto before = heap_use();
  {
    // The heap is full only inside this block, so the next two creations fail for reasons of their
    // own, as their different codes show.
    const test::FullHeap full(rpc_malloc, rpc_free);
    EXPECT_EQ(kandrel_uthread_create(*gproc, {.tidA = 5}), OBU_CODE(0x80000605));
  }
  host::refuse_next_thread();
  EXPECT_EQ(kandrel_uthread_create(*gproc, {.tidA = 5, .listener = true}), OBU_CODE(0x8000054b));
  ASSERT_EQ(ZEB_set_thread_params(0xf0000000, 192), 0);
  EXPECT_EQ(kandrel_uthread_create(*gproc, {.tidA = 5}), OBU_CODE(0x80000606));
  EXPECT_EQ(heap_use(), before);
  EXPECT_EQ(gproc->threads.size(), 1U);
}

TEST_F(ProcessLife, WithoutAWorkerForTheHelperItIsNeverAnnounced) {
  // The refused thread is the helper's worker. The start must stop before method 0x100, yet the
  // main thread still makes its 0x109 call.
  host::refuse_next_thread();
  EXPECT_EQ(kandrel_uprocess_dispatchu(), OBU_CODE(0x80000556));
  EXPECT_THAT(journal.calls(kQueue, 0x100), testing::IsEmpty());
  EXPECT_THAT(journal.calls(kQueue, 0x109).at(0).words,
              testing::ElementsAre(vuro_thread_get_id(), 0xffffffff));
}

// The platform's count of thread groups, which the application library lets through only when the shell can
// start with it.
class GroupCount : public testing::Test {
 protected:
  GroupCount() { host::process_settings().fault_grace = std::chrono::milliseconds(10); }
  // These settings belong to the whole test process and outlive the fixture, so they are put back
  // for the tests that follow.
  ~GroupCount() override {
    host::settings().thread_groups = 1;
    host::process_settings().fault_grace = std::chrono::milliseconds(2000);
  }
};

TEST_F(GroupCount, OutsideOneToTwelveFailsTheProcessObject) {
  // The nearest values on either side of the range. Each failed start is still paired with a stop
  // before the next count is tried.
  for (const uint32_t count : {0U, 13U}) {
    host::settings().thread_groups = count;
    EXPECT_EQ(pl_lib_init(_pl_kandrel_uprocess), OBU_CODE(0x80000414)) << count;
    EXPECT_EQ(gproc, nullptr);
    pl_lib_deinit(_pl_kandrel_uprocess);
  }
}

using GroupCountDeathTest = GroupCount;

TEST_F(GroupCountDeathTest, WithoutATableOfCeilingsStopsTheStartWithTheAssertion) {
  // These counts lie within one to twelve, so the library starts and the assertion fires later, in
  // the dispatch. All of it happens in the child process of the death test, which leaves nothing
  // to stop in the parent.
  for (const uint32_t count : {2U, 4U, 9U}) {
    host::settings().thread_groups = count;
    EXPECT_DEATH(
        {
          ASSERT_EQ(pl_lib_init(_pl_ZEB_pool), 0);
          ASSERT_EQ(pl_lib_init(_pl_kandrel_uprocess), 0);
          kandrel_uprocess_dispatchu();
        },
        R"(Assertion \(uproc->ceilings\[KANDREL_FRAMEWORK_THREAD_GROUP\] == )"
        R"(uproc->ceilings\[KANDREL_DEFAULT_THREAD_GROUP\]\) failed)")
        << count;
  }
}

}  // namespace
}  // namespace kandrel
