#include "platform/pls/pls.h"

#include <gmock/gmock.h>

#include <atomic>
#include <latch>
#include <thread>

#include "tests/support/log_capture.h"

namespace kandrel {
namespace {

using testing::Each;
using testing::ElementsAre;

// The objects are ints, constructed from the context; the destructors note what they are given.
std::mutex destroyed_mutex;
std::vector<int> destroyed;

int construct(void* value, void* data) {
  EXPECT_EQ(*static_cast<int*>(data), 0);
  *static_cast<int*>(data) = *static_cast<int*>(value);
  return 0;
}

void destroy(void* data) {
  const std::lock_guard guard(destroyed_mutex);
  destroyed.push_back(*static_cast<int*>(data));
}

void library_destructor(void* /*data*/) { ADD_FAILURE() << "called into an unloaded library"; }
void unload_library() { pls_forget_destructors(reinterpret_cast<uintptr_t>(library_destructor), 1); }

int* add(decltype(&ZEB_pls_add) call, uintptr_t type, uintptr_t key, int value,
         ZEB_pls_destructor destructor = destroy) {
  void* data = nullptr;
  EXPECT_EQ(call(type, key, sizeof(int), construct, &value, destructor, &data), 0);
  return static_cast<int*>(data);
}

void* lookup(uintptr_t type, uintptr_t key) {
  void* data = nullptr;
  const uint32_t result = ZEB_pls_lookup(type, key, &data);
  EXPECT_EQ(result, data != nullptr ? 0 : 0x80000410);
  return data;
}

class Pls : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pl_lib_init(_pl_gpls), 0); }
};

TEST_F(Pls, FindsTheNewestObjectOfATypeAndKey) {
  int* first = add(ZEB_pls_add_lookup, 1, 2, 10);
  EXPECT_EQ(add(olmi_pls_add_lookup, 1, 2, 11), first);
  EXPECT_EQ(*first, 10);
  EXPECT_EQ(lookup(1, 3), nullptr);
  EXPECT_EQ(lookup(2, 2), nullptr);

  int* second = add(ZEB_pls_add, 1, 2, 12);
  EXPECT_NE(second, first);
  EXPECT_EQ(lookup(1, 2), second);
  EXPECT_EQ(add(ZEB_pls_add_lookup, 1, 2, 13), second);
}

TEST_F(Pls, PublishesNothingWhenAnObjectCannotBeMade) {
  const ZEB_pls_constructor refuse = [](void*, void*) { return 77; };
  const struct {
    decltype(&ZEB_pls_add) call;
    uint32_t when_full;
  } cases[] = {
      {ZEB_pls_add, 0x80000402},
      {ZEB_pls_add_lookup, 0x80000605},
  };
  for (const auto& c : cases) {
    void* out = this;
    // More than either heap holds, if refused blocks were kept.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(c.call(1, 0, 100'000, refuse, nullptr, destroy, &out), 77);
    for (const uint32_t size : {0x10000000U, 0xfffffff8U}) {
      EXPECT_EQ(uint32_t(c.call(1, 0, size, nullptr, nullptr, destroy, &out)), c.when_full);
    }
    EXPECT_EQ(out, this);
  }
  EXPECT_EQ(lookup(1, 0), nullptr);
  EXPECT_THAT(destroyed, testing::IsEmpty());
}

TEST_F(Pls, GivesRacingThreadsOneObjectAndDestroysTheOthers) {
  constexpr int kThreads = 4;
  const ZEB_pls_constructor meet = [](void* all_constructing, void*) {
    static_cast<std::latch*>(all_constructing)->arrive_and_wait();
    return 0;
  };
  std::latch all_constructing(kThreads);
  std::vector<void*> objects(kThreads);
  std::vector<std::thread> threads;
  for (void*& object : objects) {
    threads.emplace_back(
        [&] { ZEB_pls_add_lookup(1, 0, sizeof(int), meet, &all_constructing, destroy, &object); });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_THAT(objects, Each(lookup(1, 0)));
  EXPECT_EQ(destroyed.size(), 3U);
  pl_lib_deinit(_pl_gpls);
  EXPECT_EQ(destroyed.size(), 4U);
}

TEST_F(Pls, DestroysNewestFirstAndThenRefusesEveryCall) {
  add(ZEB_pls_add, 1, 0, 10);
  add(ZEB_pls_add, 2, 0, 20, nullptr);
  const test::LogCapture log;
  add(ZEB_pls_add_lookup, 3, 0, 30);
  pl_lib_deinit(_pl_gpls);

  EXPECT_THAT(destroyed, ElementsAre(30, 10));
  char address[9];
  std::snprintf(address, sizeof address, "%08X", reinterpret_cast<uintptr_t>(destroy));
  const std::string dtor_line = std::string("pls dtor ") + address;
  EXPECT_THAT(log.messages(18), ElementsAre(std::string("pls added ") + address, dtor_line, dtor_line));

  EXPECT_EQ(lookup(1, 0), nullptr);
  for (const auto call : {ZEB_pls_add, ZEB_pls_add_lookup}) {
    EXPECT_EQ(uint32_t(call(1, 0, 4, nullptr, nullptr, nullptr, nullptr)), 0x80000410);
  }
}

TEST_F(Pls, KeepsTheObjectsOfAnUnloadedLibraryButNotItsDestructors) {
  add(ZEB_pls_add, 1, 0, 10);
  int* orphan = add(ZEB_pls_add, 2, 0, 20, library_destructor);
  unload_library();
  pls_forget_destructors(reinterpret_cast<uintptr_t>(destroy) - 1, 1);
  EXPECT_EQ(lookup(2, 0), orphan);
  pl_lib_deinit(_pl_gpls);
  EXPECT_THAT(destroyed, ElementsAre(10));
}

TEST_F(Pls, ForgetsTheDestructorsOfALibraryThatTheTeardownItselfUnloads) {
  add(ZEB_pls_add, 1, 0, 10, library_destructor);
  add(ZEB_pls_add, 2, 0, 20, [](void* data) {
    unload_library();
    destroy(data);
  });
  pl_lib_deinit(_pl_gpls);
  EXPECT_THAT(destroyed, ElementsAre(20));
}

}  // namespace
}  // namespace kandrel
