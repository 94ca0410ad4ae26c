// Libraries that the platform has preloaded, and libraries in island memory.

#include "tests/support/reverse_calls.h"
#include "tests/system/linker/fixture.h"

namespace kandrel::test {
namespace {

// preload() only fills in settings, so each test calls it before its first use of the linker.
// use_needs_the_application() then runs a full open, call and close, and tells from the reverse
// calls to apps_std whether the image came from the list or from a file. The journal shows how
// often an image went back.
class Preloading : public LinkerTest {
 protected:
  void preload(bool verified) {
    settings.journal = true;
    settings.preloaded["libresident.so"] = {root / "libresident.so", verified};
  }

  // Opens, calls and closes it, and answers whether the application was asked for a file meanwhile.
  bool use_needs_the_application() {
    // Comes before the recorder is made, so that what the linker itself may ask of the application
    // is not counted.
    dl();
    const ReverseCalls calls(shell());
    const uint32_t library = open("libresident.so");
    EXPECT_NE(library, 0u) << error();
    // 100 from the constructor, 7 from the thread-local counter and 0 for the empty ballast. The
    // second visit finds one letter and a counter of 8: 100 + 8 + 1 = 109.
    EXPECT_EQ(call(library, "visit", 'a'), 107);
    EXPECT_EQ(call(library, "visit", 'b'), 109);
    EXPECT_EQ(close(library), 0);
    return !calls.to("apps_std").empty();
  }

  std::vector<JournalEntry> images_given_back() { return driver_calls("PLATFORM_ZOX_DRIVER", 284); }
};

TEST_F(Preloading, AVerifiedImageIsCalledLikeAnyOtherAndGivenBackOnce) {
  preload(true);
  // The journal keeps growing, so the count equals the round. Answering 107 again in round two
  // shows that the data starts afresh.
  for (size_t round = 1; round <= 2; ++round) {
    EXPECT_FALSE(use_needs_the_application());
    ASSERT_EQ(images_given_back().size(), round);
    EXPECT_EQ(images_given_back().back().result, 0);
  }
}

TEST_F(Preloading, AnUnverifiedImageIsGivenBackAndTheFileLoaded) {
  preload(false);
  EXPECT_TRUE(use_needs_the_application());
  EXPECT_EQ(images_given_back().size(), 1u);
  EXPECT_TRUE(wait_for_log(
      "WARNING: Failed to map the preload library ./libresident.so, fallback to regular dynamic loading"));
}

TEST_F(Preloading, TheApplicationsOwnLibrariesAreNeverTakenFromTheList) {
  preload(true);
  settings.shared_buffer = {1, 0, 0, 0, 8, 0, 0, 5, 'l', 'i', 'b', 'r', 'e', 's', 'i', 0};
  // Only the shared buffer differs from the first test, and the same verified entry is now passed
  // over.
  EXPECT_TRUE(use_needs_the_application());
  EXPECT_TRUE(driver_calls("PLATFORM_ZOX_DRIVER", 291).empty());
}

using IslandMemory = LinkerTest;

TEST_F(IslandMemory, AFullPoolRefusesALoadUntilALibraryIsClosed) {
  const uint32_t one = open("libisland_one.so");
  ASSERT_NE(one, 0u) << error();
  EXPECT_EQ(call(one, "visit", 'a'), 107);
  EXPECT_EQ(open("libisland_two.so"), 0u);
  EXPECT_THAT(error(), HasSubstr("object too big, libisland_two.so"));
  const uint32_t ordinary = open("libisland_two.so", RTLD_NOW | RTLD_BIMG);
  std::pair<int, int> graph_mode;
  EXPECT_EQ(dl().call(kDlInfo, ordinary, 2, out(graph_mode.first), out(graph_mode.second)), 0);
  EXPECT_EQ(graph_mode, std::pair(0, -1)) << "a graph without island memory stores nothing";
  EXPECT_EQ(close(ordinary), 0) << "in ordinary memory";

  EXPECT_EQ(close(one), 0);
  // The name refused above now loads, because closing the first library gave its room back.
  EXPECT_EQ(call(open("libisland_two.so"), "visit", 'a'), 107);
}

TEST_F(IslandMemory, ARelocatedPointerLeadsFromOneBlockIntoTheOther) {
  for (const auto& [file, mode] : {std::pair("libsplit.so", 3), std::pair("libsplit_v4.so", 4)}) {
    const uint32_t library = open(file);
    ASSERT_NE(library, 0u) << error();
    const auto info = [&](int request) {
      // 9 is none of the expected values, so each expected one must have been stored by the call.
      std::pair<int, int> answer_and_word{9, 9};
      EXPECT_EQ(dl().call(kDlInfo, library, request, out(answer_and_word.first), out(answer_and_word.second)),
                0);
      return answer_and_word;
    };
    EXPECT_EQ(info(1), std::pair(0, mode));
    EXPECT_EQ(info(2), std::pair(0, mode)) << "the library is part of its own graph";
    EXPECT_EQ(info(3), std::pair(-1, 0));

    int result = 0;
    // Reads the pointer out of the data block and calls where it leads, which is twice() in the
    // code block: 2 * 21 = 42.
    EXPECT_EQ(dl().call(kDlCall, read(symbol(library, "pointer_to_twice")), 21, out(result)), 0);
    EXPECT_EQ(result, 42);
  }
}

}  // namespace
}  // namespace kandrel::test
