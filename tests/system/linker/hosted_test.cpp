// Ordinary C and C++ libraries run from every source, and loads leave nothing behind.

#include <map>
#include <vector>

#include "tests/probes/memory_probe.h"
#include "tests/system/linker/fixture.h"

namespace kandrel::test {
namespace {

enum class Source { kMappedFile, kPlainFile, kBuffer };

void PrintTo(Source source, std::ostream* out) {
  *out << std::array{"mapped file", "plain file", "buffer"}.at(static_cast<size_t>(source));
}

class Hosted : public LinkerTest, public testing::WithParamInterface<std::tuple<Source, int>> {
 protected:
  uint32_t open_from(Source source, const std::string& name, int mode) {
    dl();
    shell().services().intercept([source](const std::string& module, const apps::ReverseCall& call) {
      const bool maps_file = module == "apps_std" && call.method() == 36;
      if (!maps_file || source == Source::kMappedFile) return std::optional<apps::Result>();
      return std::optional<apps::Result>(source == Source::kPlainFile ? 20 : 2);
    });
    return open(name, mode, source == Source::kBuffer ? contents(name) : "");
  }
};

TEST_P(Hosted, ACLibraryAndACxxLibraryRunUnchanged) {
  const auto [source, mode] = GetParam();
  for (const std::string name : {"runtime_c", "runtime_cxx"}) {
    const uint32_t library = open_from(source, "lib" + name + ".so", mode);
    EXPECT_EQ(call(library, "exercise"), 0) << name;
    EXPECT_EQ(close(library), 0);
    EXPECT_THAT(shell().console(), HasSubstr(name + ": 100% passed\n"));
  }
  EXPECT_THAT(shell().console(), HasSubstr("runtime_c: atexit\nruntime_c: destructor\n"));
  EXPECT_THAT(shell().console(), HasSubstr("runtime_cxx: ~second\nruntime_cxx: ~first\n"));
}

INSTANTIATE_TEST_SUITE_P(EverySource, Hosted,
                         testing::Combine(testing::Values(Source::kMappedFile, Source::kPlainFile,
                                                          Source::kBuffer),
                                          testing::Values(RTLD_NOW, RTLD_LAZY)));

using Rounds = LinkerTest;

TEST_F(Rounds, ThreeHundredOfOpenCallAndCloseLeaveNothing) {
  const apps::Module probe = open_probe("memory_probe");
  std::map<std::string, std::vector<size_t>> levels;
  for (int round = 0; round <= 300; ++round) {
    EXPECT_EQ(open_module("session").invoke(4), 0);
    const uint32_t library = open("libA.so", RTLD_LAZY);
    EXPECT_EQ(call(library, "call_needed") + call(library, "add_to_counter"), 3);
    EXPECT_EQ(close(library), 0);
    if (round % 15 != 0) continue;

    const Usage used = usage();
    MemoryState state;
    EXPECT_EQ(probe.call(kProbeState, out(state)), 0);  // waits for the collectors
    levels["user heap"].push_back(used.user_heap);
    levels["page pool"].push_back(state.pool_bytes);
    levels["stack pool"].push_back(used.stack_pool);
    levels["rpc heap"].push_back(used.rpc_heap);
    levels["mappings"].push_back(state.mappings);
    levels["application's bytes"].push_back(shell().shared_bytes_in_use());
    levels["application's records"].push_back(shell().memory().records());
  }
  EXPECT_THAT(levels["user heap"], testing::Each(levels["user heap"].front()));
  EXPECT_THAT(levels["page pool"], testing::Each(levels["page pool"].front()));
  // The others move within a band, with the idle workers and the listener's last request, which go in their
  // own time. A leak lifts the band: the later rounds then never come down to a level that the earlier ones
  // reached.
  for (const auto& [what, seen] : levels) {
    const auto half = seen.begin() + static_cast<std::ptrdiff_t>(seen.size() / 2);
    EXPECT_LE(*std::min_element(half, seen.end()), *std::max_element(seen.begin(), half)) << what;
  }
}

}  // namespace
}  // namespace kandrel::test
