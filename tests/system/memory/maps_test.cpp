// Fds and standing maps, and the memory that hosted code asks the application for.
#include <numeric>

#include "tests/modules/buffers.h"
#include "tests/system/memory/fixture.h"

namespace kandrel::test {
namespace {

using apps::MapFlags;

class Maps : public MemoryTest {
 protected:
  void SetUp() override { start(); }

  apps::Memory& memory() { return shell().memory(); }
  int new_fd() { return memory().open_fd(shell().allocate(8192)); }

  // Whether the word at an address of the shell is the one that the application has here.
  bool is_shared(uint64_t address, uint32_t& word) {
    const uint32_t before = word += 0x1234;
    return run(kMappingsSwap, address, ~before).words[0] == before && word == ~before;
  }

  static std::vector<uint64_t> fd_list(const apps::RawAnswer& answer) {
    EXPECT_EQ(answer.result, 0);
    const return_area area = answer.returned();
    std::vector<uint64_t> fds(16);
    for (size_t i = 0; i < fds.size(); ++i) fds[i] = area.fd_list[i];
    return fds;
  }

  static std::vector<uint64_t> fds_then_zeros(int first, size_t count) {
    std::vector<uint64_t> fds(16);
    std::iota(fds.begin(), fds.begin() + count, first);
    return fds;
  }
};

TEST_F(Maps, AMappedFdStaysWhileALibraryHoldsIt) {
  const int fd = new_fd();
  const apps::Mapped mapped = memory().map(fd);
  ASSERT_EQ(mapped.result, 0);
  EXPECT_TRUE(is_shared(mapped.address + 4096, memory().buffer_of(fd).as<uint32_t>()[1024]));
  EXPECT_EQ(memory().map(fd).result, 0x8000041a);

  EXPECT_EQ(run(kMappingsGet, fd).words[0], mapped.address);
  EXPECT_EQ(memory().unmap(fd), 0x80000485);
  EXPECT_EQ(memory().unmap(fd), 0x80000485);
  EXPECT_EQ(memory().close_fd(fd), 0x80000485);
  EXPECT_EQ(run(kMappingsPut, fd).result, 0);
  EXPECT_EQ(memory().unmap(fd), 0);
  EXPECT_EQ(memory().unmap(fd), 0x80000448);

  EXPECT_EQ(memory().map(fd, MapFlags{2}, 16).result, 0x80000465);
  EXPECT_EQ(memory().map(fd, MapFlags{0x11}).result, 0);
  EXPECT_EQ(run(kMappingsGet, fd).result, 0x80000414);
  EXPECT_EQ(memory().close_fd(fd), 0);
  EXPECT_EQ(memory().close_fd(fd), 0x8000044f);
  expect_nothing_left();
}

// A listener's call has a header too, so this relies on there being no reverse call meanwhile.
TEST_F(Maps, HandlesComeBackSixteenAtATime) {
  const auto buffers = open_module("buffers");
  const int first = new_fd();
  std::array<uint32_t, 4> seen{};
  const auto two = buffers.invoke_raw(
      kBuffersDescribe, {out(seen), memory().in_handle(first, 12), memory().in_handle(new_fd(), 40)});
  EXPECT_THAT(seen, ElementsAre(first, 12, first + 1, 40));
  EXPECT_EQ(fd_list(two), fds_then_zeros(first, 2));

  std::vector<apps::Argument> handles;
  for (int i = 0; i < 20; ++i)
    handles.push_back(i < 15 ? memory().in_handle(new_fd()) : memory().out_handle(new_fd()));
  EXPECT_EQ(fd_list(buffers.invoke_raw(kBuffersIgnore, handles)), fds_then_zeros(first + 2, 16));
  EXPECT_EQ(fd_list(buffers.invoke_raw(kBuffersIgnore, {in(seen)})), fds_then_zeros(first + 18, 4));
}

TEST_F(Maps, TwoUsersOfAnFdWithoutPagesShareOneFetch) {
  const int fd = new_fd();
  const uint64_t physical = memory().buffer_of(fd).pages().addr;
  GetTwiceAnswer answer{};
  ASSERT_EQ(mappings().invoke(kMappingsGetTwice, {out(answer), apps::in_handle(fd, 0, 8192)}), 0);
  EXPECT_THAT(answer.gets, ElementsAre(0, 0));
  EXPECT_THAT(answer.physical, ElementsAre(physical, physical));
  EXPECT_THAT(answer.puts, ElementsAre(0, 0, static_cast<int32_t>(0x80000485)));
  EXPECT_EQ(answer.after_first_put, 0U) << "calls of method 7 by then";
  EXPECT_EQ(requests(6).size(), 1U);
  EXPECT_EQ(requests(7).size(), 1U);
  EXPECT_EQ(memory().close_fd(fd), 0);
  expect_nothing_left();
}

TEST_F(Maps, ACallGetsASlotForEachStaticMapThatItUses) {
  const auto buffers = open_module("buffers");
  const std::array maps = {shell().allocate(16384), shell().allocate(4096), shell().allocate(4096)};
  std::array<uint64_t, 3> addresses{};
  for (size_t i = 0; i < maps.size(); ++i) addresses[i] = memory().map(maps[i]).address;
  ASSERT_EQ(shell().set_logging(1 << 18), 0);

  std::array<uint32_t, 6> seen{};
  ASSERT_EQ(buffers.invoke(kBuffersDescribe, {in(maps[0].as().subspan(5000, 9)), in(maps[0].as().first(3)),
                                              out(maps[2].as().last(96)), out(seen)}),
            0);
  EXPECT_THAT(seen, ElementsAre(addresses[0] + 5000, 9, addresses[0], 3, addresses[2] + 4000, 96));
  EXPECT_TRUE(logged("nStaticMaps 2"));
  for (const uint64_t address : addresses) EXPECT_EQ(memory().unmap_at(address), 0);
  EXPECT_EQ(memory().unmap_at(addresses[0]), 0x80000448);
  EXPECT_EQ(buffers.invoke(kBuffersIgnore, {in(maps[0])}), 0);
}

TEST_F(Maps, TwoThousandRoundsLeaveNothing) {
  const auto buffers = open_module("buffers");
  take_idle_state();
  for (uint32_t round = 0; round < 2000; ++round) {
    const apps::SharedBuffer buffer = shell().allocate(8192);
    const int fd = memory().open_fd(buffer);
    const apps::Mapped mapped = round % 2 == 0 ? memory().map(fd) : memory().map(buffer);
    ASSERT_EQ(mapped.result, 0);
    ASSERT_EQ(buffers.invoke(kBuffersIgnore, {in(buffer), memory().in_handle(fd)}), 0);
    ASSERT_TRUE(is_shared(mapped.address, buffer.as<uint32_t>()[0]));
    ASSERT_EQ(round % 2 == 0 ? memory().unmap(fd) : memory().unmap_at(mapped.address), 0);
    ASSERT_EQ(memory().close_fd(fd), 0);
  }
  expect_nothing_left();
}

TEST_F(Maps, ALibraryRequestsAndReleasesBuffers) {
  const Answer mapped = run(kMappingsRequest, 5000, 1);
  ASSERT_EQ(mapped.result, 0);
  EXPECT_THAT(requests(2), ElementsAre(Words{0, 0x80000000, 0x10000, 0, 0, 0, 5000, 0}));
  EXPECT_TRUE(is_shared(mapped.words[1], memory().buffer_of(mapped.words[0]).as<uint32_t>()[0]));
  const Answer unmapped = run(kMappingsRequest, 5000, 0);
  EXPECT_EQ(unmapped.words[1], 0xffffffff);
  EXPECT_EQ(run(kMappingsRelease, mapped.words[0]).result, 0);
  EXPECT_EQ(run(kMappingsRelease, unmapped.words[0]).result, 0);
  EXPECT_EQ(run(kMappingsRelease, mapped.words[0]).result, 0x80000448);

  EXPECT_EQ(run(kMappingsRequest, 5000, 2).result, 0x80000414);
  EXPECT_EQ(run(kMappingsRequest, 0, 1).result, 0x8000040e);
  EXPECT_EQ(requests(2).size(), 2U);
  inject_fault({.device = kPlatform, .method = 288});
  EXPECT_EQ(run(kMappingsRequest, 5000, 1).result, 0x80000465);
  refused_method = 2;
  EXPECT_EQ(run(kMappingsRequest, 5000, 1).result, 77);
  expect_nothing_left();
}

TEST_F(Maps, AppsMemTakesBackOnlyWhatItGave) {
  for (const uint32_t flags : {0, 6, 0x1000, 0x9000}) {
    const Answer borrowed = run(kMappingsBorrow, flags, 5000);
    ASSERT_EQ(borrowed.result, 0) << flags;
    EXPECT_EQ(run(kMappingsGiveBack, borrowed.words[0], 4096).result, 0x80000448) << flags;
    EXPECT_EQ(run(kMappingsGiveBack, borrowed.words[0], 5000).result, 0) << flags;
    EXPECT_EQ(run(kMappingsGiveBack, borrowed.words[0], 5000).result, 0x80000448) << flags;
  }
  EXPECT_EQ(run(kMappingsBorrow, 0x7000, 5000).result, 0x80000414);
  EXPECT_EQ(run(kMappingsBorrow, 0, -1).result, 0x8000040e);

  const int fd = new_fd();
  EXPECT_EQ(run(kMappingsShare, fd + 1, 4096).result, 0x8000044f);
  EXPECT_EQ(run(kMappingsShare, fd, 8193).result, 0x8000044c);
  const uint32_t address = run(kMappingsShare, fd, 4096).words[0];
  EXPECT_TRUE(is_shared(address, memory().buffer_of(fd).as<uint32_t>()[0]));
  EXPECT_EQ(memory().close_fd(fd), 0);
  EXPECT_EQ(run(kMappingsSwap, address).result, 0) << "the map outlasts the fd";
  EXPECT_EQ(run(kMappingsUnshare, address, 4096).result, 0);
  expect_nothing_left();
}

TEST_F(Maps, ALibraryLearnsTheApplicationsIdAndSignalsEarly) {
  EXPECT_EQ(run(kMappingsParameter, 1).words[0], static_cast<uint32_t>(getpid()));
  EXPECT_EQ(run(kMappingsParameter, 2).result, 0x8000046c);
  EXPECT_EQ(run(kMappingsEarlySignal, 50).result, 0);
  inject_fault({.device = kQueue, .method = 0x114, .result = 5});
  EXPECT_EQ(run(kMappingsEarlySignal, 50).result, 5);
  EXPECT_TRUE(logged("early wake time 50"));
}

}  // namespace
}  // namespace kandrel::test
