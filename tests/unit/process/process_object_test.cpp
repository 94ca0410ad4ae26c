// What works on the process object alone, without the invocation-queue driver.
#include <thread>

#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_process/process.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/kandrel_process/src/uprocess.h"
#include "tests/support/log_capture.h"

namespace kandrel {
namespace {

// This test runs without the fixture below, so it leaves gproc alone and expects a separate
// refusal for the handle and for the thread defaults. The two listener entries share 0x80000441.
TEST(WithoutAProcess, EveryEntryAnswersItsOwnCode) {
  int32_t handle = 0;
  RequestRef request;
  EXPECT_EQ(kandrel_get_kmem_handle(&handle), OBU_CODE(0x8000041d));
  EXPECT_EQ(ZEB_set_thread_params(0x8000, 100), OBU_CODE(0x80000434));
  EXPECT_EQ(kandrel_uprocess_listener_exit(), OBU_CODE(0x80000441));
  EXPECT_EQ(get_listener_caller_thread(request), OBU_CODE(0x80000441));
}

// Points gproc at a process object that lives as long as one test, and clears it afterwards so
// that no later test reaches a destroyed object.
class ProcessObject : public testing::Test {
 protected:
  ProcessObject() {
    gproc = &process;
    mark_process_created();
  }
  ~ProcessObject() override { gproc = nullptr; }

  uprocess process;
  test::LogCapture log;
};

// The steps build on each other, because the defaults stay in `process`. A stack size of 16384 or
// a priority of 192 leaves its default as it was: the third step still reports 32768 and 100. With
// a ceiling of 0xffffffff the stack size changes to 20480 but priority 120 is not taken. A smaller
// number is a higher priority, so 10 under a ceiling of 64 becomes 64.
TEST_F(ProcessObject, ThreadDefaultsRespectTheCeilingAndTheValuesThatMeanUnchanged) {
  const struct {
    uint32_t ceiling, stack_size, priority;
    const char* defaults;
  } steps[] = {
      {64, 16384, 192, "16384 and priority 192"}, {64, 0x8000, 100, "32768 and priority 100"},
      {64, 16384, 192, "32768 and priority 100"}, {0xffffffff, 0x5000, 120, "20480 and priority 100"},
      {64, 16384, 10, "20480 and priority 64"},
  };
  for (const auto& step : steps) {
    process.priority_ceiling = step.ceiling;
    EXPECT_EQ(ZEB_set_thread_params(step.stack_size, step.priority), 0);
    EXPECT_THAT(log.messages(2).back(), testing::HasSubstr(step.defaults));
  }
  EXPECT_THAT(
      log.messages(3),
      testing::ElementsAre(testing::HasSubstr("requested priority 10 is higher than ceiling priority 64")));
}

TEST_F(ProcessObject, FindsTheCallersThreadRecordOrKeepsTheOneThatItHas) {
  uthread given;
  const struct {
    const char* what;
    bool listed;
    uthread* before;
    uint32_t result;
    uthread* after;
  } cases[] = {
      {"listed", true, &given, 0, &process.thread0},
      {"unlisted, with a record", false, &given, 0, &given},
      {"unlisted, without one", false, nullptr, 0x80000440, nullptr},
  };
  // The record carries the id of the thread that runs the test, so the search can match it once it
  // is listed.
  process.thread0.tidV = vuro_thread_get_id();
  for (const auto& c : cases) {
    if (c.listed) process.threads.push_back(process.thread0);
    uthread* thread = c.before;
    EXPECT_EQ(static_cast<uint32_t>(kandrel_process_get_current_thread(process, thread)), c.result) << c.what;
    EXPECT_EQ(thread, c.after) << c.what;
    // The record itself is linked into the list, not a copy, so it has to come out before the next
    // case, which expects it unlisted.
    process.thread0.unlink();
  }
}

TEST_F(ProcessObject, ListenerExitFailsThePendingCallAndLeavesItsCallerTheLastReference) {
  RequestRef request(make_rpc<listener_request>().release());
  ASSERT_TRUE(process.pending_request.publish(*request));
  // This thread sleeps for as long as `completed` is 0. The exit must change the word and wake it,
  // or the join below would hang.
  std::thread caller([&] { vuro_futex_wait(&request->completed, 0); });

  EXPECT_EQ(kandrel_uprocess_listener_exit(), 0);
  caller.join();
  EXPECT_EQ(request->result, OBU_CODE(0x8000040d));
  EXPECT_EQ(request->references, 1U);

  // With no call pending, a second exit has nothing to fail and logs just its wake-up. The
  // semaphore then stands at 2 after the two exits.
  process.pending_request.withdraw();
  log.clear();
  EXPECT_EQ(kandrel_uprocess_listener_exit(), 0);
  EXPECT_THAT(log.messages(), testing::ElementsAre("kandrel_uprocess_listener_exit: waking listener"));
  EXPECT_EQ(vuro_sem_get_count(&process.listener_sem), 2U);

  mark_process_exiting();
  EXPECT_FALSE(process.pending_request.publish(*request));
}

TEST_F(ProcessObject, TheLastHolderFreesARequest) {
  // One block is allocated and freed before the baseline is read, so that whatever a first use
  // leaves in the heap is already part of `before`.
  rpc_free(rpc_malloc(1));
  const auto before = mem_heap_used(&rpcHeap);
  RequestRef callers(make_rpc<listener_request>().release());
  ASSERT_TRUE(process.pending_request.publish(*callers));
  RequestRef listeners;
  ASSERT_EQ(get_listener_caller_thread(listeners), 0);

  // Withdrawing and dropping the caller's reference leaves the listener's as the last one, so the
  // memory must stay in use until that goes too.
  process.pending_request.withdraw();
  callers.reset();
  EXPECT_GT(mem_heap_used(&rpcHeap), before);
  listeners.reset();
  EXPECT_EQ(mem_heap_used(&rpcHeap), before);
}

}  // namespace
}  // namespace kandrel
