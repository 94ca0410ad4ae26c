// A shell whose calls of apps_mem are recorded, with the modules that work its memory.
#pragma once

#include <cstring>
#include <thread>

#include "tests/modules/mappings.h"
#include "tests/probes/memory_probe.h"
#include "tests/support/system_test.h"

namespace kandrel::test {

using testing::ElementsAre;
using testing::IsEmpty;

inline constexpr uint32_t kMb = 1 << 20;
inline constexpr char kPlatform[] = "PLATFORM_ZOX_DRIVER";
inline constexpr char kQueue[] = "/dev/kandrel-pyt";

class MemoryTest : public SystemTest {
 protected:
  using Words = std::vector<uint32_t>;

  MemoryTest() { settings.process.heap_size = 2 * kMb; }

  // Starts the shell, and takes the state that `expect_nothing_left` compares with. What the process keeps
  // from its first use of apps_mem and of "echo" is part of that.
  void start() {
    shell().offer("echo",
                  {{0, [this](uint32_t word, uint32_t& answer) { answer = word + requests(7).size(); }}});
    probe_.emplace(open_probe("memory_probe"));
    mappings_.emplace(open_module("mappings"));
    run(kMappingsRelease, run(kMappingsRequest, 1).words[0]);
    plug_holes();
    take_idle_state();
    shell().services().intercept([this](const std::string& module, const apps::ReverseCall& call) {
      return module == "apps_mem" ? record(call) : std::nullopt;
    });
  }

  // Again after a load, which changes how many workers the worker pool keeps.
  void take_idle_state() {
    idle_ = state();
    idle_bytes_ = shell().shared_bytes_in_use();
  }

  void TearDown() override {
    probe_.reset();
    mappings_.reset();
    SystemTest::TearDown();
  }

  void expect_nothing_left() {
    MemoryState now = state();
    // The listener lets go of a request's record only after it has woken the caller.
    constexpr uint32_t kRequest = 48;
    EXPECT_THAT(std::exchange(now.rpc_heap, idle_.rpc_heap),
                testing::AnyOf(idle_.rpc_heap, idle_.rpc_heap + kRequest, idle_.rpc_heap - kRequest));
    EXPECT_EQ(now.mappings, idle_.mappings);
    EXPECT_TRUE(now == idle_);
    EXPECT_EQ(shell().memory().records(), 0U);
    EXPECT_EQ(shell().shared_bytes_in_use(), idle_bytes_);
  }

  struct Answer {
    apps::Result result;
    std::array<uint32_t, 3> words{};
  };

  Answer run(MappingsMethod method, uint32_t first, uint32_t second = 0) {
    Answer answer;
    answer.result = mappings().invoke(method, {in(std::array{first, second, 0U}), out(answer.words)});
    return answer;
  }

  // Of a method of the probe with one output.
  template <typename... Inputs>
  uint32_t ask(ProbeMethod method, Inputs... inputs) {
    uint32_t answer = 0;
    EXPECT_EQ(probe().call(method, inputs..., out(answer)), 0);
    return answer;
  }

  uint32_t allocate(uint32_t size, Heap heap = Heap::kUser) { return ask(kProbeAllocate, heap, size); }
  void release(uint32_t block, Heap heap = Heap::kUser) {
    EXPECT_EQ(probe().call(kProbeFree, heap, block), 0);
  }

  MemoryState state() {
    MemoryState now;
    EXPECT_EQ(probe().call(kProbeState, out(now)), 0);
    return now;
  }

  // The input words of each call of one method of apps_mem so far.
  std::vector<Words> requests(uint32_t method) {
    const std::lock_guard guard(mutex_);
    return requests_[method];
  }

  // One of those words from each call.
  Words requested(uint32_t method, size_t word) {
    Words column;
    for (const Words& request : requests(method)) column.push_back(request.at(word));
    return column;
  }

  Words lengths_mapped() { return requested(2, 6); }
  Words lengths_unmapped() { return requested(3, 2); }

  template <typename Work>
  static void on_threads(uint32_t count, Work work) {
    std::vector<std::jthread> threads;
    for (uint32_t index = 0; index < count; ++index) threads.emplace_back(work, index);
  }

  const apps::Module& probe() const { return *probe_; }
  const apps::Module& mappings() const { return *mappings_; }
  const MemoryState& idle() const { return idle_; }

  std::atomic<int64_t> refused_method = -1;  // of apps_mem

 private:
  // Loading the modules has left holes in physical memory. With those filled, blocks come in rising order.
  void plug_holes() {
    const uint64_t top = shell().allocate(8 * kMb).pages().addr;
    do {
      plugs_.push_back(shell().allocate(1));
    } while (plugs_.back().pages().addr < top);
  }

  std::optional<apps::Result> record(const apps::ReverseCall& call) {
    Words words(call.inputs[0].size() / sizeof(uint32_t));
    std::memcpy(words.data(), call.inputs[0].data(), words.size() * sizeof(uint32_t));
    const std::lock_guard guard(mutex_);
    requests_[call.method()].push_back(words);
    return call.method() == refused_method ? std::optional<apps::Result>(77) : std::nullopt;
  }

  std::optional<apps::Module> probe_;
  std::optional<apps::Module> mappings_;
  std::vector<apps::SharedBuffer> plugs_;
  MemoryState idle_;
  size_t idle_bytes_ = 0;
  std::mutex mutex_;
  std::map<uint32_t, std::vector<Words>> requests_;
};

}  // namespace kandrel::test
