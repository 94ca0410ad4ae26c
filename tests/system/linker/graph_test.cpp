// Libraries that need others: the search, the counts, and the order of initialisers and finalisers.

#include "tests/system/linker/fixture.h"

namespace kandrel::test {
namespace {

using Graph = LinkerTest;

TEST_F(Graph, TwoOpensShareOneLibraryAndTheLastCloseFinalisesIt) {
  const uint32_t library = open("libA.so");
  ASSERT_NE(library, 0U) << error();
  EXPECT_EQ(open("libA.so"), library);
  EXPECT_EQ(error(), "unknown error");
  EXPECT_EQ(events(), "+B +A");
  EXPECT_EQ(call(library, "call_needed"), 2);
  EXPECT_THAT(state_log(), HasSubstr("./libA.so (refcount 2, dl refcount 2)*  Segment[0]: Base=0x"));
  EXPECT_THAT(state_log(), HasSubstr("./libB.so (refcount 2, dl refcount 0)*"));
  EXPECT_TRUE(wait_for_log("PERF:name:./libA.so, dlo_start:", 2));
  EXPECT_TRUE(logged("PERF: name:./libB.so, segment:1, fileread:"));

  EXPECT_EQ(close(library), 0);
  EXPECT_EQ(events(), "");
  EXPECT_EQ(close(library), 0);
  EXPECT_EQ(events(), "-A -B");
  EXPECT_EQ(loaded(), "");
  EXPECT_EQ(close(library), -1);
  EXPECT_THAT(error(), testing::StartsWith("invalid shared object handle "));
  EXPECT_TRUE(logged("dlclose passed bad handle"));
}

TEST_F(Graph, ALibraryIsFinalisedAfterAllThatNeedIt) {
  EXPECT_EQ(close(open("libtop.so")), 0);
  EXPECT_EQ(events(), "+B +left +right +top -top -left -right -B");
}

TEST_F(Graph, ANeededLibraryThatIsOpenedItselfOutlivesItsFirstUser) {
  const uint32_t user = open("libA.so", RTLD_LAZY);
  const uint32_t needed = open("libB.so", RTLD_LAZY);
  EXPECT_EQ(close(user), 0);
  EXPECT_EQ(events(), "+B +A -A");
  EXPECT_EQ(call(needed, "value_of_B"), 2);
}

TEST_F(Graph, AFormerRootLeavesTheGraphsOfThoseThatSurviveIt) {
  const uint32_t survivor = open("libB.so", RTLD_LAZY);
  const uint32_t former_root = open("libleft.so", RTLD_LAZY);
  const uint32_t last_user = open("libtop.so", RTLD_LAZY);
  EXPECT_EQ(close(former_root), 0);
  EXPECT_EQ(close(last_user), 0);
  EXPECT_EQ(loaded(), "B");
  EXPECT_EQ(call(survivor, "value_of_B"), 2);
}

TEST_F(Graph, AMissingLibraryUndoesOnlyTheReferencesOfItsOwnLoad) {
  open("libleft.so");
  EXPECT_EQ(open("libbroken.so"), 0U);
  EXPECT_THAT(error(), HasSubstr("cannot open the file ./libmissing.so"));
  EXPECT_TRUE(logged("Failed to load needed library libmissing.so"));
  EXPECT_EQ(events(), "+B +left");
  EXPECT_EQ(loaded(), "left B");
  EXPECT_THAT(state_log(), HasSubstr("./libB.so (refcount 1, dl refcount 0)*"));
}

TEST_F(Graph, ACycleIsRefusedByWhicheverNameItIsEntered) {
  for (const char* name : {"libhen.so", "./libhen.so"}) {
    EXPECT_EQ(open(name), 0U);
    EXPECT_EQ(error(), "Failed to load needed library libhen.so");
    EXPECT_EQ(loaded(), "");
  }
  EXPECT_EQ(events(), "");
}

TEST_F(Graph, RunPathsComeBeforeTheDefaultPathAndRelativePathsAreRefused) {
  std::filesystem::create_directory(root / "plugins");
  std::filesystem::copy(root / "libB.so", root / "plugins");
  EXPECT_EQ(call(open("libfar.so"), "call_needed"), 2);
  EXPECT_THAT(state_log(), HasSubstr("*./plugins/libB.so ("));

  for (const std::string name : {"plugins/libB.so", "../libB.so"}) {
    EXPECT_EQ(open(name), 0U);
    EXPECT_EQ(error(), "Absolute path or ./obj_name required for shared object " + name);
  }
}

TEST_F(Graph, ADebuggableProcessAnnouncesEachLoadAndUnloadOnce) {
  settings.journal = true;
  settings.process.debuggable = true;
  dl();
  const size_t earlier = driver_calls("PLATFORM_ZOX_DRIVER", 277).size();
  const uint32_t library = open("libA.so");
  open("libA.so");
  const auto loads = driver_calls("PLATFORM_ZOX_DRIVER", 277);
  ASSERT_EQ(loads.size(), earlier + 2);
  EXPECT_THAT(loads[earlier].text(1), HasSubstr("libA.so"));
  EXPECT_THAT(loads[earlier + 1].text(1), HasSubstr("libB.so"));
  close(library);
  close(library);
  const auto all = driver_calls("PLATFORM_ZOX_DRIVER", 277);
  ASSERT_EQ(all.size(), earlier + 4);
  for (const JournalEntry& unload : std::span(all).subspan(earlier + 2)) {
    EXPECT_EQ(unload.words.at(0), 8U);
    EXPECT_EQ(unload.text(1), " ");
  }
}

TEST_F(Graph, EachLibraryHasItsOwnVotesAndLosesThemWhenItGoes) {
  settings.journal = true;
  const std::string long_path = "./" + std::string(65, 'v') + ".so";
  std::filesystem::copy(root / "libvoter.so", root / long_path);
  dl();
  const size_t earlier = driver_calls("PLATFORM_ZOX_DRIVER", 269).size();
  const uint32_t libraries[] = {open("libvoter.so"), open(long_path)};

  const auto all = driver_calls("PLATFORM_ZOX_DRIVER", 269);
  const auto votes = std::span(all).subspan(earlier);
  ASSERT_EQ(votes.size(), 2U);
  EXPECT_EQ(votes[0].text(3), "./libvoter.so");
  EXPECT_EQ(votes[1].text(3), long_path.substr(0, 62));
  EXPECT_NE(votes[0].words[2], votes[1].words[2]);

  for (const size_t index : {1, 0}) {
    const size_t released = driver_calls("PLATFORM_ZOX_DRIVER", 279).size();
    close(libraries[index]);
    const auto releases = driver_calls("PLATFORM_ZOX_DRIVER", 279);
    ASSERT_EQ(releases.size(), released + 1);
    EXPECT_EQ(releases.back().words[0], votes[index].words[2]);
  }
}

TEST_F(Graph, AHelpersVoteIsRecordedUnderTheLibraryThatCalledIt) {
  settings.journal = true;
  EXPECT_EQ(call(open("libemployer.so"), "call_needed"), 0);
  EXPECT_EQ(driver_calls("PLATFORM_ZOX_DRIVER", 269, 1).back().text(3), "./libemployer.so");
}

TEST_F(Graph, OnlyALoadedLibrarysDestructorInProcessLocalStorageIsCalled) {
  std::filesystem::copy(root / "liblingers.so", root / "libstays.so");
  const uint32_t library = open("liblingers.so");
  EXPECT_EQ(call(library, "await_process_exit", 1), 0);
  EXPECT_EQ(call(open("libstays.so"), "await_process_exit", 2), 0);
  EXPECT_EQ(close(library), 0);
  EXPECT_TRUE(shell().stop().clean());
  EXPECT_EQ(events(), "+B process exit 2");
}

}  // namespace
}  // namespace kandrel::test
