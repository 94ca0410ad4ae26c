// Pages that the application hands over, or asks back, against those that the shell already holds.
#include <unistd.h>

#include <future>
#include <sstream>

#include "host/apps/queue.h"
#include "tests/modules/buffers.h"
#include "tests/modules/queues.h"
#include "tests/system/memory/fixture.h"

namespace kandrel::test {
namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kFailed = 0xffffffff;
constexpr uint32_t kMemMap = 10;
constexpr uint32_t kMemUnmap = 11;
constexpr int kForgedFd = 0x7000;       // one that the application has not opened
constexpr uint32_t kSection = 3 * kMb;  // more than the heap has at first
constexpr uint32_t kFillsASection = kSection - kMb / 4;

uint64_t end_of(const smq_phy_page& pages) { return pages.addr + pages.size; }

std::string hex(uint64_t value) {
  std::ostringstream text;
  text << std::hex << value;
  return text.str();
}

uint64_t u64_at(std::span<const uint8_t> bytes, size_t offset) {
  uint64_t value = 0;
  std::memcpy(&value, bytes.subspan(offset, sizeof value).data(), sizeof value);
  return value;
}

class HeldPages : public MemoryTest {
 protected:
  void SetUp() override {
    settings.journal = true;
    start();
    // Replaces the fixture's record of apps_mem: a hostile application answers it as it likes.
    shell().services().intercept([this](const std::string& module, const apps::ReverseCall& call) {
      return module == "apps_mem" ? lie_to(call) : std::nullopt;
    });
  }

  // From now on, a request of apps_mem for `length` bytes is answered with the pages at `address`, and their
  // give-back is accepted without freeing anything.
  void lie(uint64_t address, uint64_t length) {
    const std::lock_guard guard(mutex_);
    lie_ = {address, length};
  }

  void stop_lying() {
    const std::lock_guard guard(mutex_);
    lie_.reset();
  }

  size_t lies_given_back() {
    const std::lock_guard guard(mutex_);
    return given_back_;
  }

  // A section that the heap was lent, with the block that lies in it.
  std::pair<smq_phy_page, uint32_t> heap_section() {
    const uint32_t block = allocate(kFillsASection);
    EXPECT_NE(block, 0U);
    return {{u64_at(driver_calls(kPlatform, 288, 1).back().inputs.at(0), 8), kSection}, block};
  }

  // The latest block that the loader's pool was lent, in whole pages.
  smq_phy_page latest_pool_block() {
    const std::vector<uint32_t> words = queue_calls(0x106, 1).back().words;
    return {uint64_t{words.at(2)} << 32 | words.at(1), whole_pages(words.at(3))};
  }

  uint32_t map(uint32_t length) { return ask(kProbeMapPages, length); }
  apps::Result unmap(uint32_t address, uint32_t length) {
    return probe().call(kProbeUnmapPages, address, length);
  }

  apps::Result drop_unnamed(const smq_phy_page& pages) {
    return shell().process().request(link::DropMappings{-1, pages.addr, pages.size});
  }

  // What a hostile application sends in place of Memory::map, with pages of its choosing.
  apps::Mapped forged_map(int fd, apps::MapFlags flags, const smq_phy_page& pages) {
    const std::span page_bytes(reinterpret_cast<const uint8_t*>(&pages), sizeof pages);
    apps::Mapped mapped;
    mapped.result = shell().at(1).call(kMemMap, getpid(), fd, 0U, flags, uint64_t{0}, in(page_bytes),
                                       out(mapped.address), in(std::span<const uint8_t>()));
    return mapped;
  }
  apps::Result forged_unmap(int fd, uint64_t address, uint64_t size) {
    return shell().at(1).call(kMemUnmap, getpid(), fd, address, size);
  }

  // The driver's answer to the latest validation of these pages, or to the latest loan of them to the pool.
  int32_t validated(uint64_t address) {
    const auto calls = driver_calls(kPlatform, 288, 1);
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
      if (u64_at(call->inputs.at(0), 8) == address) return call->result;
    }
    ADD_FAILURE() << "no validation of 0x" << std::hex << address;
    return 0;
  }
  int32_t lent_to_pool(uint64_t address) {
    const smq_phy_page block = latest_pool_block();
    EXPECT_EQ(block.addr, address);
    return queue_calls(0x106, 1).back().result;
  }

  // Keeps a section's worth above `pages` for the application alone, so that pages that run past their end
  // lie over nothing else that the shell holds.
  void fence(const smq_phy_page& pages) {
    do {
      fences_.push_back(shell().allocate(kPage));
    } while (fences_.back().pages().addr < end_of(pages));
    ASSERT_EQ(fences_.back().pages().addr, end_of(pages)) << "the page above is free";
    fences_.push_back(shell().allocate(kSection));
    ASSERT_EQ(fences_.back().pages().addr, end_of(pages) + kPage) << "and so is what lies above that";
  }

 private:
  std::optional<apps::Result> lie_to(const apps::ReverseCall& call) {
    const std::lock_guard guard(mutex_);
    if (!lie_) return std::nullopt;
    const auto [address, length] = *lie_;
    if (call.method() == 2 && u64_at(call.inputs.at(0), 24) == length) {
      std::memcpy(call.outputs.at(0).subspan(8, 8).data(), &address, sizeof address);
      return apps::Result(0);
    }
    if (call.method() == 3 && u64_at(call.inputs.at(0), 0) == address) {
      ++given_back_;
      return apps::Result(0);
    }
    return std::nullopt;
  }

  std::mutex mutex_;
  std::optional<std::pair<uint64_t, uint64_t>> lie_;
  size_t given_back_ = 0;
  std::vector<apps::SharedBuffer> fences_;
};

// Who asks for the pages, over what the shell already holds, and where.
enum class Asker { kHeapGrowth, kPoolGrowth, kFdMap, kStandingMap };
enum class Over { kEarlierGrant, kPoolPages, kLibraryPages, kMappedFd, kHandleInFlight };
enum class Where { kAtItsStart, kFromItsLastPage };

class HandedOver : public HeldPages, public ::testing::WithParamInterface<std::tuple<Asker, Over, Where>> {
 protected:
  // What the shell holds, and shows it still has intact once the lie has been told.
  smq_phy_page hold(Over over) {
    switch (over) {
      case Over::kEarlierGrant: {
        const auto [section, block] = heap_section();
        check_ = [this, block = block] {
          EXPECT_EQ(run(kMappingsSwap, block, 0x5a).words[0] & 0xff, 1U) << "the probe's first byte";
        };
        return section;
      }
      case Over::kPoolPages: {
        const uint32_t whole = map(4 * kPage);
        EXPECT_EQ(unmap(whole + kPage, 3 * kPage), 0);
        const smq_phy_page block = latest_pool_block();
        check_ = [this] { EXPECT_NE(map(3 * kPage), kFailed) << "the pool's free pages"; };
        return {block.addr + kPage, 3 * kPage};
      }
      case Over::kLibraryPages: {
        const size_t loans = queue_calls(0x106).size();
        library_.emplace(open_module("buffers"));
        EXPECT_EQ(queue_calls(0x106).size(), loans + 1);
        check_ = [this] {
          std::array<uint8_t, 2> inverted{};
          EXPECT_EQ(library_->invoke(kBuffersInvert, {in(std::array<uint8_t, 2>{0x0f, 0xf0}), out(inverted)}),
                    0);
          EXPECT_THAT(inverted, ElementsAre(0xf0, 0x0f));
        };
        return latest_pool_block();
      }
      case Over::kMappedFd: {
        const apps::SharedBuffer buffer = shell().allocate(2 * kPage);
        const int fd = shell().memory().open_fd(buffer);
        const apps::Mapped mapped = shell().memory().map(fd);
        EXPECT_EQ(mapped.result, 0);
        check_ = [this, fd, address = mapped.address] {
          EXPECT_EQ(run(kMappingsSwap, address, 0x5a).words[0], 0U);
          EXPECT_EQ(shell().memory().buffer_of(fd).as<uint32_t>()[0], 0x5aU)
              << "the fd's pages are still shared";
        };
        return buffer.pages();
      }
      case Over::kHandleInFlight: {
        // The call holds the handle, unmapped, until a request without buffers comes.
        queues_.emplace(open_module("queues"));
        queue_.emplace(shell(), apps::QueueOptions{256, 256, true, true});
        EXPECT_EQ(queues_->call(kQueuesImport, queue_->id(), kNoCallback), 0);
        // The buffer lies where the fence has room above it, kept free of what the call holds meanwhile.
        const uint64_t area = shell().allocate(3 * kPage + kSection).pages().addr;
        do {
          plugs_.push_back(shell().allocate(2 * kPage));
        } while (plugs_.back().pages().addr < area);
        const apps::SharedBuffer& buffer = plugs_.back();
        EXPECT_EQ(buffer.pages().addr, area);
        std::optional<apps::SharedBuffer> room = shell().allocate(kPage + kSection);
        buffer.data()[kPage + 100] = 0x5a;
        const int fd = shell().memory().open_fd(buffer);
        holding_ = std::async(std::launch::async, [this, fd] {
          return queues_->invoke(kQueuesServeHolding, {shell().memory().in_handle(fd)});
        });
        const std::vector<dspqueue_buffer> unknown{{99}};
        apps::Packet answer;
        EXPECT_EQ(queue_->write({{}, unknown}), 0);
        EXPECT_EQ(queue_->read(answer, std::chrono::seconds(30)), 0) << "the call has begun";
        room.reset();
        check_ = [this, fd] {
          uint32_t address = 0;
          const apps::Result mapped =
              queues_->call(kQueuesMapHandle, shell().memory().in_handle(fd), fd, 2 * kPage, out(address));
          EXPECT_EQ(mapped, 0) << "the handle's pages";
          if (mapped == 0) {
            std::array<uint8_t, 1> byte{};
            EXPECT_EQ(queues_->call(kQueuesReadMemory, address + kPage + 100, out(byte)), 0);
            EXPECT_EQ(byte[0], 0x5a);
            EXPECT_EQ(queues_->call(kQueuesUnmap, address, 2 * kPage), 0);
          }
          const std::vector<uint8_t> last{1};
          EXPECT_EQ(queue_->write({last}), 0);
          EXPECT_EQ(holding_.get(), 0);
          EXPECT_EQ(queues_->call(kQueuesClose), 0);
          EXPECT_EQ(queue_->close(), 0);
          EXPECT_EQ(shell().memory().close_fd(fd), 0) << "the call has let go of its handle";
        };
        return buffer.pages();
      }
    }
    return {};
  }

  std::function<void()> check_;
  std::optional<apps::Module> library_;
  std::optional<apps::Module> queues_;
  std::optional<apps::Queue> queue_;
  std::future<apps::Result> holding_;
  std::vector<apps::SharedBuffer> plugs_;
};

std::string name_of_row(const ::testing::TestParamInfo<HandedOver::ParamType>& row) {
  constexpr std::array asker{"HeapGrowth", "PoolGrowth", "FdMap", "StandingMap"};
  constexpr std::array over{"OverAnEarlierGrant", "OverPoolPages", "OverALibrary", "OverAMappedFd",
                            "OverAHandleInFlight"};
  constexpr std::array where{"AtItsStart", "FromItsLastPage"};
  const auto [a, o, w] = row.param;
  return std::string(asker.at(static_cast<size_t>(a))) + over.at(static_cast<size_t>(o)) +
         where.at(static_cast<size_t>(w));
}

INSTANTIATE_TEST_SUITE_P(HeldPages, HandedOver,
                         ::testing::Combine(::testing::Values(Asker::kHeapGrowth, Asker::kPoolGrowth,
                                                              Asker::kFdMap, Asker::kStandingMap),
                                            ::testing::Values(Over::kEarlierGrant, Over::kPoolPages,
                                                              Over::kLibraryPages, Over::kMappedFd,
                                                              Over::kHandleInFlight),
                                            ::testing::Values(Where::kAtItsStart, Where::kFromItsLastPage)),
                         name_of_row);

// Memory of the shell's own may share no page with anything that the shell holds, a call's handles among
// it, and a shared buffer none with the shell's own memory; shared buffers may share pages with each other. A
// refused grant fails as any refused grant does, and the shell goes on.
TEST_P(HandedOver, IsRefusedOverThePagesOfTheShellsOwnMemory) {
  const auto [asker, over, where] = GetParam();
  const smq_phy_page held = hold(over);
  fence(held);
  const uint64_t at = where == Where::kAtItsStart ? held.addr : end_of(held) - kPage;

  const std::string refused_at =
      "failed for fd " + std::to_string(asker == Asker::kHeapGrowth ? -1 : kForgedFd) + ", iova 0x" + hex(at);
  switch (asker) {
    case Asker::kHeapGrowth:
      lie(at, kSection);
      EXPECT_EQ(allocate(kFillsASection), 0U);
      EXPECT_EQ(validated(at), 0x8000041a);
      EXPECT_TRUE(logged("Error 0x8000041a: kandrel_mmap_validate " + refused_at));
      EXPECT_GE(lies_given_back(), 1U) << "as a refused grant is";
      break;
    case Asker::kPoolGrowth:
      lie(at, 8 * kPage);
      EXPECT_EQ(map(8 * kPage), kFailed);
      EXPECT_EQ(lent_to_pool(at), 0x8000041a);
      EXPECT_TRUE(logged("Error 0x8000041a: kandrel_add_pages_pool failed for addr 0x" + hex(at)));
      EXPECT_EQ(lies_given_back(), 1U) << "as a refused grant is";
      break;
    case Asker::kFdMap:
    case Asker::kStandingMap: {
      const bool fd = asker == Asker::kFdMap;
      const apps::Mapped mapped =
          forged_map(kForgedFd, fd ? apps::MapFlags::kFd : apps::MapFlags::kStatic, {at, 2 * kPage});
      if (over == Over::kMappedFd || over == Over::kHandleInFlight) {
        EXPECT_EQ(mapped.result, 0) << "one buffer may be mapped twice";
        EXPECT_EQ(fd ? forged_unmap(kForgedFd, 0, 0) : forged_unmap(-1, mapped.address, 2 * kPage), 0);
      } else {
        EXPECT_EQ(mapped.result, fd ? 0x80000465 : 0x8000041a);
        EXPECT_EQ(validated(at), 0x8000041a);
        EXPECT_TRUE(logged("Error 0x8000041a: kandrel_mmap_validate " + refused_at));
      }
      break;
    }
  }

  stop_lying();
  check_();
  const uint32_t block = allocate(kFillsASection);
  EXPECT_NE(block, 0U) << "the heap still grows";
  release(block);
  const uint32_t pages = map(8 * kPage);
  EXPECT_NE(pages, kFailed) << "and so does the pool";
  EXPECT_EQ(unmap(pages, 8 * kPage), 0);
}

// The timeline's ring is the shell's own, although it reaches it without a mapping: memory lent to a heap or
// a pool over it is refused, and so is a drop of it, while the shell still records into it.
class HeldTimeline : public HeldPages {
 protected:
  void SetUp() override {
    settings.process.debuggable = true;
    settings.timeline_capacity = 160'000;  // a heap's section fits inside the ring
    HeldPages::SetUp();
  }
};

TEST_F(HeldTimeline, IsNeitherLentAgainNorGivenBack) {
  uint64_t address = 0;
  uint32_t size = 0;
  ASSERT_EQ(probe().call(kProbeTimeline, out(address), out(size)), 0);
  ASSERT_GT(size, kSection + kPage);
  const uint64_t inside = (address + kPage - 1) / kPage * kPage;

  lie(inside, kSection);
  EXPECT_EQ(allocate(kFillsASection), 0U) << "a heap's growth";
  EXPECT_EQ(validated(inside), 0x8000041a);
  EXPECT_TRUE(logged("Error 0x8000041a: kandrel_mmap_validate failed for fd -1, iova 0x" + hex(inside)));
  lie(inside, 8 * kPage);
  EXPECT_EQ(map(8 * kPage), kFailed) << "the pool's growth";
  EXPECT_EQ(lent_to_pool(inside), 0x8000041a);
  EXPECT_TRUE(logged("Error 0x8000041a: kandrel_add_pages_pool failed for addr 0x" + hex(inside)));
  EXPECT_EQ(lies_given_back(), 2U) << "as refused grants are";
  stop_lying();

  EXPECT_EQ(drop_unnamed({address, size}), 0x80000485);
  EXPECT_EQ(drop_unnamed({address + size - 1, 1}), 0x80000485) << "its last byte";
  const size_t events = shell().timeline().size();
  shell().address_space_id();
  EXPECT_GT(shell().timeline().size(), events) << "the shell still records";
  const uint32_t pages = map(8 * kPage);
  EXPECT_NE(pages, kFailed) << "the pool still grows";
  EXPECT_EQ(unmap(pages, 8 * kPage), 0);
}

// Pages that no fd names, as apps_mem gives them back, stay with the shell while anything of it holds them.
TEST_F(HeldPages, ADropOfPagesThatNoFdNamesWaitsForEveryKindOfHold) {
  const struct {
    const char* what;
    std::function<std::pair<smq_phy_page, std::function<void()>>()> hold;
  } cases[] = {
      {"a heap's section",
       [&] {
         const auto [section, block] = heap_section();
         return std::pair{section, std::function<void()>([&, block = block] { release(block); })};
       }},
      {"a mapping of the loader's pool",
       [&] {
         const uint32_t address = map(4 * kPage);
         return std::pair{latest_pool_block(),
                          std::function<void()>([&, address] { EXPECT_EQ(unmap(address, 4 * kPage), 0); })};
       }},
      {"pages that the loader's pool holds unmapped",
       [&] {
         // The first block keeps a record of its whole mapping for good; the second has three pages over.
         const uint32_t first = map(4 * kPage);
         EXPECT_EQ(unmap(first + kPage, 3 * kPage), 0);
         const uint32_t across = map(5 * kPage);
         const smq_phy_page block = latest_pool_block();
         return std::pair{smq_phy_page{block.addr + 2 * kPage, 3 * kPage},
                          std::function<void()>([&, across] { EXPECT_EQ(unmap(across, 5 * kPage), 0); })};
       }},
      {"a mapped fd",
       [&] {
         const apps::SharedBuffer buffer = shell().allocate(2 * kPage);
         const int fd = shell().memory().open_fd(buffer);
         EXPECT_EQ(shell().memory().map(fd).result, 0);
         return std::pair{buffer.pages(),
                          std::function<void()>([&, fd] { EXPECT_EQ(shell().memory().close_fd(fd), 0); })};
       }},
      {"a standing map",
       [&] {
         const apps::SharedBuffer buffer = shell().allocate(2 * kPage);
         const uint64_t address = shell().memory().map(buffer).address;
         EXPECT_NE(address, 0U);
         return std::pair{buffer.pages(), std::function<void()>([&, address] {
                            EXPECT_EQ(shell().memory().unmap_at(address), 0);
                          })};
       }},
  };
  for (const auto& c : cases) {
    const auto [pages, let_go] = c.hold();
    EXPECT_EQ(drop_unnamed(pages), 0x80000485) << c.what;
    EXPECT_EQ(drop_unnamed({pages.addr + pages.size - 1, 1}), 0x80000485) << c.what << ", its last byte";
    let_go();
    state();  // the collectors have given back what they were going to
    EXPECT_EQ(drop_unnamed(pages), 0) << c.what << ", once the shell has let go";
  }
}

}  // namespace
}  // namespace kandrel::test
