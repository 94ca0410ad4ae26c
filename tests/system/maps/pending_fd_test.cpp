// An fd that a call brings without its pages, which the shell fetches and gives back by reverse calls.
#include <atomic>

#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using testing::ElementsAre;

class PendingFd : public SystemTest {
 protected:
  void SetUp() override {
    settings.journal = true;
    fd_ = shell().memory().open_fd(shell().allocate(4096));
    shell().services().intercept([this](const std::string& module, const apps::ReverseCall& call) {
      return module == "apps_mem" ? serve(call.method()) : std::nullopt;
    });
  }

  std::vector<uint32_t> take_steps(const std::string& steps) {
    std::vector<uint32_t> results(steps.size());
    EXPECT_EQ(open_module("fd_steps").invoke(2, {in(steps), out(results), apps::in_handle(fd_, 0, 4096)}), 0);
    return results;
  }

  std::atomic<bool> supplies = true;
  std::atomic<int32_t> answer = 0;  // of a return, and of a fetch that supplies nothing
  std::atomic<int> fetches = 0, returns = 0;

 private:
  std::optional<apps::Result> serve(uint32_t method) {
    if (method == 6) {
      ++fetches;
      return supplies ? shell().memory().supply_pages(fd_) : apps::Result(answer);
    }
    if (method != 7) return std::nullopt;
    ++returns;
    return apps::Result(answer);
  }

  int fd_ = 0;
};

TEST_F(PendingFd, LosesItsMappingBeforeItsPagesGoBack) {
  const auto loaded = open_module("fd_steps");  // its file is mapped too
  const size_t maps = driver_calls("PLATFORM_ZOX_DRIVER", 288).size();
  const size_t unmaps = driver_calls("PLATFORM_ZOX_DRIVER", 293).size();
  EXPECT_THAT(take_steps("mgupmu"), testing::Each(0));
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(returns, 2);
  EXPECT_EQ(driver_calls("PLATFORM_ZOX_DRIVER", 288).size(), maps + 2);
  EXPECT_EQ(driver_calls("PLATFORM_ZOX_DRIVER", 293).size(), unmaps + 2);
}

TEST_F(PendingFd, AFetchThatBringsNoPagesTakesNoReference) {
  supplies = false;
  EXPECT_THAT(take_steps("gmp"), ElementsAre(0x8000040e, 0xffffffff, 0x80000485));
  answer = 7;
  EXPECT_THAT(take_steps("gp"), ElementsAre(7, 0x80000485));
  EXPECT_EQ(returns, 0);
}

TEST_F(PendingFd, IsFetchedAgainAfterARefusedReturn) {
  answer = 7;
  EXPECT_THAT(take_steps("gpmu"), ElementsAre(0, 7, 0, 0));
  EXPECT_EQ(fetches, 2);
}

}  // namespace
}  // namespace kandrel::test
