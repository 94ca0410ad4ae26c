// Thread-local variables of libraries, and loads on several threads at once.

#include <barrier>
#include <set>
#include <thread>

#include "tests/system/linker/fixture.h"

namespace kandrel::test {
namespace {

class Threads : public LinkerTest {
 protected:
  // Each thread of the application has a thread of its own in the shell.
  template <typename Work>
  void at_once(size_t count, Work work) {
    dl();
    std::barrier start(static_cast<ptrdiff_t>(count));
    std::vector<std::jthread> threads;
    for (size_t index = 0; index < count; ++index) {
      threads.emplace_back([&, index] {
        start.arrive_and_wait();
        work(index);
      });
    }
  }
};

TEST_F(Threads, EachHasItsOwnCopyOfAVariable) {
  const uint32_t library = open("libT3.so");
  const uint32_t mine = call(library, "own_address");
  EXPECT_EQ(symbol(library, "own"), mine);
  EXPECT_EQ(call(library, "add_to_counter", 5), 108);

  at_once(1, [&](size_t) {
    const uint32_t other = call(library, "own_address");
    EXPECT_NE(other, mine);
    EXPECT_EQ(symbol(library, "own"), other);
    EXPECT_EQ(read(other), 103);
    EXPECT_EQ(call(library, "add_to_counter", 1), 104);
  });
  EXPECT_EQ(call(library, "add_to_counter", 0), 108);

  close(library);
  EXPECT_EQ(call(open("libT3.so"), "add_to_counter", 0), 103);
}

TEST_F(Threads, APendingExitDestructorRetainsItsLibraryAndWhatThatNeeds) {
  const uint32_t needed = open("libB.so", RTLD_LAZY);
  const uint32_t library = open("liblingers.so", RTLD_LAZY);
  const uint32_t later = open("libT0.so");
  EXPECT_EQ(call(library, "await_thread_exit"), 0);
  for (const uint32_t handle : {needed, library, later}) EXPECT_EQ(close(handle), 0);
  EXPECT_EQ(error(), "TLS dtor reference, library is retained\n");
  EXPECT_EQ(loaded(), "B lingers T0");
  EXPECT_EQ(events(), "+B +T0 -B -T0");

  ASSERT_EQ(shell().end_dispatcher_thread(), 0);
  ASSERT_TRUE(wait_for_log("PERF: unloading: ./libT0.so"));
  EXPECT_EQ(close(0), -1);  // waits for the loader's lock
  EXPECT_EQ(events(), "exit 10 2");
  EXPECT_EQ(loaded(), "");
}

TEST_F(Threads, EightLoadTheirOwnLibrariesAndACommonOne) {
  std::array<uint32_t, 8> own{};
  std::array<uint32_t, 8> common{};
  at_once(8, [&](size_t index) {
    own[index] = open("libT" + std::to_string(index) + ".so");
    common[index] = open(index % 2 == 0 ? "libB.so" : "./libB.so");
  });

  std::set<uint32_t> addresses;
  for (size_t index = 0; index < own.size(); ++index) {
    const uint32_t address = call(own[index], "own_address");
    EXPECT_TRUE(addresses.insert(address).second);
    EXPECT_EQ(read(address), static_cast<int>(100 + index));
  }
  EXPECT_THAT(common, testing::Each(common[0]));
  EXPECT_THAT(state_log(), HasSubstr("./libB.so (refcount 8, dl refcount 8)"));
  EXPECT_THAT(events(), testing::MatchesRegex("[^B]*\\+B[^B]*"));
}

TEST_F(Threads, TwoThatEnterACycleFromItsTwoEndsAreBothRefused) {
  at_once(2, [&](size_t index) {
    for (int round = 0; round < 20; ++round) EXPECT_EQ(open(index == 0 ? "libhen.so" : "libegg.so"), 0U);
  });
  EXPECT_EQ(loaded(), "");
}

TEST_F(Threads, OverlappingGraphsComeAndGoWhileOthersBindLazily) {
  const char* const names[] = {"libA.so", "./libA.so", "libtop.so", "libright.so", "libbroken.so"};
  at_once(std::size(names), [&](size_t index) {
    for (int round = 0; round < 25; ++round) {
      const uint32_t library = open(names[index], RTLD_LAZY);
      ASSERT_EQ(library == 0, index == 4) << names[index];
      if (library == 0) continue;
      if (index < 2) {
        EXPECT_EQ(call(library, "call_needed"), 2);
      }
      EXPECT_NE(call(library, "add_to_counter"), 0);
      EXPECT_EQ(close(library), 0);
    }
  });
  EXPECT_EQ(loaded(), "");
  const std::string all = events();
  EXPECT_EQ(std::count(all.begin(), all.end(), '+'), std::count(all.begin(), all.end(), '-'));
}

}  // namespace
}  // namespace kandrel::test
