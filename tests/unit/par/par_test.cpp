#include "platform/par/par.h"

#include <gmock/gmock.h>

#include <latch>
#include <thread>
#include <vector>

#include "host/vuro/thread_control.h"
#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap_instance.h"

namespace kandrel {
namespace {

void count_run(void* runs) { ++*static_cast<std::atomic<int>*>(runs); }

Status collect(void* argument) {
  int32_t flag = 0;
  int32_t collected = 0;
  return ZEB_par_collect(&argument, &flag, 1, &collected);
}

bool any_worker() { return host::find_thread("ZEB_par_thread_").has_value(); }

// Jobs that occupy their workers until the gate opens.
struct Gate {
  explicit Gate(int jobs) : entered(jobs) {
    for (int i = 0; i < jobs; ++i) EXPECT_EQ(ZEB_par_post(hold, this), 0);
    entered.wait();
  }

  static void hold(void* gate) {
    static_cast<Gate*>(gate)->entered.count_down();
    static_cast<Gate*>(gate)->open.wait();
  }

  std::latch entered;
  std::latch open{1};
};

class WorkerPool : public testing::Test {
 protected:
  WorkerPool() { pl_lib_init(_pl_ZEB_pool); }
  ~WorkerPool() override { pl_lib_deinit(_pl_ZEB_pool); }
};

TEST_F(WorkerPool, RunsAndCollectsEachJobOfSeveralPostersOnce) {
  constexpr int kBatch = 25;
  std::vector<std::atomic<int>> runs(10000);
  const auto post_batches = [&](size_t first, size_t last) {
    for (size_t batch = first; batch < last; batch += kBatch) {
      void* arguments[kBatch];
      int32_t flags[kBatch] = {};
      for (int i = 0; i < kBatch; ++i) ASSERT_EQ(ZEB_par_post(count_run, arguments[i] = &runs[batch + i]), 0);
      int32_t collected = 0;
      while (collected < kBatch) ASSERT_EQ(ZEB_par_collect(arguments, flags, kBatch, &collected), 0);
      EXPECT_THAT(flags, testing::Each(1));
    }
  };
  {
    std::vector<std::jthread> posters;
    for (size_t first = 0; first < runs.size(); first += 2500)
      posters.emplace_back(post_batches, first, first + 2500);
  }
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 10000);
}

// Counts down to 0 through a chain of jobs that each wait for the next.
void descend(void* depth) {
  int next = *static_cast<int*>(depth) - 1;
  if (next > 0) {
    ZEB_par_block();
    EXPECT_EQ(ZEB_par_post(descend, &next), 0);
    EXPECT_EQ(collect(&next), 0);
    ZEB_par_unblock();
  }
  *static_cast<int*>(depth) = next;
}

TEST_F(WorkerPool, JobsThatWaitForJobsDoNotHang) {
  for (int round = 0; round < 20; ++round) {
    std::vector<int> depths(6, 6);
    for (int& depth : depths) ASSERT_EQ(ZEB_par_post(descend, &depth), 0);
    for (int& depth : depths) ASSERT_EQ(collect(&depth), 0);
    EXPECT_THAT(depths, testing::Each(0));
  }
}

TEST_F(WorkerPool, AFifthWorkerStartsOnlyUnderABlock) {
  Gate gate(4);
  std::atomic<int> runs = 0;
  host::refuse_next_thread();
  EXPECT_EQ(ZEB_par_post(count_run, &runs), 0) << "needs no thread";

  ZEB_par_block();
  EXPECT_EQ(ZEB_par_post(count_run, &runs), int32_t(0x80000556));
  EXPECT_EQ(runs, 0);
  int32_t flag = 0;
  std::atomic<int> last = 0;
  EXPECT_EQ(ZEB_par_post(count_run, &last), 0);
  EXPECT_EQ(collect(&last), 0);
  EXPECT_EQ(runs, 1) << "the refused job was not queued";
  ZEB_par_unblock();

  gate.open.count_down();
  ZEB_par_disable();
  void* argument = &gate;
  int32_t collected = 10;
  EXPECT_EQ(ZEB_par_collect(&argument, &flag, 1, &collected), 0);
  EXPECT_EQ(collected, 14) << "one collect takes every finished job of an argument";
  EXPECT_EQ(collect(&gate), int32_t(0x80000484));
  EXPECT_EQ(ZEB_par_collect(nullptr, nullptr, 0, &collected), int32_t(0x80000484));
}

TEST_F(WorkerPool, TheExtraWorkerRetiresAfterTheUnblockAndItsStackIsFreed) {
  Gate four(4);
  const uint32_t with_four = mem_heap_used(&threadStackPool.core);
  ZEB_par_block();
  Gate fifth(1);
  EXPECT_EQ(mem_heap_used(&threadStackPool.core), with_four + 8192);

  ZEB_par_unblock();
  fifth.open.count_down();
  EXPECT_EQ(collect(&fifth), 0);
  EXPECT_EQ(mem_heap_used(&threadStackPool.core), with_four);

  four.open.count_down();
  ZEB_par_disable();
}

TEST_F(WorkerPool, DisablingRunsWhatIsPendingAndLeavesNoWorker) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> runs = 0;
    const int jobs = 1 + round % 8;
    for (int i = 0; i < jobs; ++i) ASSERT_EQ(ZEB_par_post(count_run, &runs), 0);
    ZEB_par_disable();
    ASSERT_EQ(runs, jobs);
    ASSERT_FALSE(any_worker());
    ASSERT_EQ(ZEB_par_post(count_run, &runs), int32_t(0x8000040d));
    ASSERT_EQ(collect(&runs), 0);
    ZEB_par_enable();
  }
}

TEST_F(WorkerPool, ANewSemaphoreLetsOneDownThrough) {
  vuro_sem_t* semaphore = nullptr;
  ASSERT_EQ(ZEB_par_sem_init(&semaphore), 0);
  EXPECT_EQ(ZEB_par_sem_down(semaphore), 0);
  EXPECT_EQ(vuro_sem_get_count(semaphore), 0u);
  EXPECT_EQ(ZEB_par_sem_up(semaphore), 0);
  EXPECT_EQ(vuro_sem_get_count(semaphore), 1u);
  EXPECT_EQ(ZEB_par_sem_close(&semaphore), 0);
  EXPECT_EQ(ZEB_par_sem_close(&semaphore), int32_t(0x8000041d));
  EXPECT_EQ(ZEB_par_sem_init(nullptr), int32_t(0x8000041d));
}

}  // namespace
}  // namespace kandrel
