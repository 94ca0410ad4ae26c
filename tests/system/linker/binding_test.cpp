// What a library's references are bound to, and when; and what happens when its code faults.

#include "tests/system/linker/fixture.h"

namespace kandrel::test {
namespace {

using testing::ContainsRegex;

class Binding : public LinkerTest {
 protected:
  // The report of the crash that the call causes.
  template <typename... Parameters>
  std::string crash_of(DlMethod method, const Parameters&... parameters) {
    EXPECT_EQ(dl().call(method, parameters...), 0x8000040d);
    EXPECT_EQ(ending().kind, apps::Ending::Kind::kCrashed);
    return shell().crash_report();
  }

  std::string crash_of_calling(uint32_t function, int argument = 0) {
    int answer = 0;
    return crash_of(kDlCall, function, argument, out(answer));
  }

  static std::string bad_address(uint32_t address) {
    std::ostringstream line;
    line << "Bad VA     :    0x" << std::hex << std::uppercase << address << ' ';
    return line.str();
  }
};

TEST_F(Binding, AnUndefinedFunctionFailsOnlyALoadThatBindsAtOnce) {
  EXPECT_EQ(open("libcalls.so", RTLD_NOW), 0U);
  EXPECT_THAT(error(), testing::MatchesRegex("undefined symbol PLT  #[0-9]+ f in ./libcalls.so"));
  EXPECT_EQ(loaded(), "");

  const std::pair<const char*, int> lazy[] = {
      {"libcalls.so", RTLD_LAZY}, {"libcalls.so", RTLD_LAZY | RTLD_NOW}, {"libcalls_lazily.so", RTLD_NOW}};
  for (const auto& [name, mode] : lazy) {
    const uint32_t library = open(name, mode);
    EXPECT_EQ(call(library, "pass_arguments"), 0) << name << ' ' << mode;
    close(library);
  }
}

TEST_F(Binding, CallingAnUndefinedFunctionCrashesWithAReportThatNamesTheCaller) {
  const uint32_t function = symbol(open("libcalls.so", RTLD_LAZY), "call_undefined");
  EXPECT_THAT(crash_of_calling(function), HasSubstr("call_undefined+0x"));
  EXPECT_EQ(ending().code, 8);
  EXPECT_TRUE(logged(" f in ./libcalls.so"));
}

TEST_F(Binding, MappingCallsAreRefusedEvenToAWeakReference) {
  EXPECT_EQ(open("libmaps.so"), 0U);
  EXPECT_TRUE(logged("symbol mmap is blacklisted"));
  EXPECT_EQ(symbol(open("libB.so"), "mprotect"), 0U);
  EXPECT_EQ(error(), "symbol mprotect is blacklisted");
}

TEST_F(Binding, ALibrarysOwnMallocIsOverriddenByTheUserHeap) {
  const uint32_t library = open("libcalls.so", RTLD_LAZY);
  const uint32_t before = usage().user_heap;
  EXPECT_EQ(call(library, "allocate", 5000), 1);
  EXPECT_GE(usage().user_heap, before + 10000);
  EXPECT_EQ(call(library, "malloc", 8), 0) << "dlsym applies no override";
}

TEST_F(Binding, DlsymSearchesAsFarAsItsHandleSays) {
  constexpr int kNext = -1;
  constexpr int kDefault = -2;
  constexpr int kSelf = -3;
  const uint32_t library = open("libA.so");
  EXPECT_EQ(symbol(library, "value_of_B"), 0U);
  EXPECT_EQ(error(), "Undefined symbol \"value_of_B\"");
  for (const int handle : {0, kDefault, kSelf})
    EXPECT_EQ(call(library, "value_through", handle), 1) << handle;
  EXPECT_EQ(call(library, "value_through", kNext), 2);
  EXPECT_EQ(call(open("libB.so"), "value_through", kNext), 0);

  // These start from the module that makes the call.
  EXPECT_NE(symbol(kDefault, "strlen"), 0U);
  EXPECT_EQ(symbol(kDefault, "value_of_B"), 0U);
  open("libA.so", RTLD_NOW | RTLD_GLOBAL);
  EXPECT_NE(symbol(kDefault, "value_of_B"), 0U);
}

TEST_F(Binding, TextCannotBeWritten) {
  const uint32_t text = symbol(open("libB.so"), "value_of_B");
  EXPECT_THAT(crash_of(kDlWrite, text), HasSubstr(bad_address(text)));
}

TEST_F(Binding, DataCannotBeExecuted) {
  const uint32_t data = symbol(open("libcalls.so", RTLD_LAZY), "returns_at_once");
  EXPECT_EQ(dl().call(kDlWrite, data), 0);
  EXPECT_THAT(crash_of_calling(data), HasSubstr(bad_address(data)));
}

TEST_F(Binding, ACrashReportNamesTheLibraryAndItsFunctions) {
  settings.attributes = 8;
  settings.journal = true;
  const std::string report = crash_of_calling(symbol(open("libcalls.so", RTLD_LAZY), "outermost"), 0x10);
  EXPECT_EQ(ending().code, 3);
  for (const char* part : {"due to TLBMISS RW occurrence", "Bad VA     :    0x10 ", "PD type    : Unsigned ",
                           "attrs      : 00000008 ", "List of shared objects", "./libcalls.so (refcount 1"}) {
    EXPECT_THAT(report, HasSubstr(part));
  }
  EXPECT_THAT(report,
              ContainsRegex("innermost\\+0x.*libcalls.so.*middle\\+0x.*outermost\\+0x.*kandrel_shell"));
  EXPECT_THAT(report, ContainsRegex("Unknown_Symbol\\+0x[0-9A-F]+: +\\(kandrel_shell"))
      << "not the nearest export";

  std::vector<uint32_t> order;
  for (const JournalEntry& entry :
       shell().process().read([](const apps::Transcript& all) { return all.journal; })) {
    const bool on_queue = entry.device == "/dev/kandrel-pyt";
    if (on_queue ? entry.method == 0x119 : entry.method == 276 || entry.method == 296)
      order.push_back(entry.method);
  }
  EXPECT_THAT(order, testing::ElementsAre(0x119, 276, 296));
}

TEST_F(Binding, ACrashInAnInitialiserWithAnUnreadableFramePointerIsStillReported) {
  uint32_t handle = 0;
  EXPECT_THAT(crash_of(kDlOpen, "libwild.so", RTLD_NOW, in(std::span<const char>()), out(handle)),
              ContainsRegex("lose_frame\\+0x.*libwild.so \\(refcount 1, dl refcount 0\\)"));
}

}  // namespace
}  // namespace kandrel::test
