// Opening and closing modules, and the services for remote control, version and counters.

#include <array>
#include <atomic>
#include <map>

#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using testing::Each;
using testing::ElementsAre;

constexpr const char* kPlatform = "PLATFORM_ZOX_DRIVER";
constexpr const char* kVersionUri =
    "file://librpcversion1_skel.so?rpcversion1_skel_handle_invoke&x=y&_modver=1.0";

class Modules : public SystemTest {
 protected:
  apps::Result set_param(uint32_t request, const std::vector<uint32_t>& params) {
    return shell().at(0).call(3, request, in(params));
  }
};

TEST_F(Modules, EachOpenGetsAHandleOfItsOwnUntilItIsClosed) {
  const apps::ControlAnswer first = shell().open_handle("olmi_current_process");
  const apps::ControlAnswer second = shell().open_handle("olmi_current_process");
  EXPECT_NE(first.handle, second.handle);
  uint32_t expected = 0;
  ASSERT_EQ(shell().at(4).call(5, out(expected)), 0);
  for (const apps::ControlAnswer& opened : {first, second}) {
    EXPECT_EQ(opened.outcome(), 0);
    EXPECT_GT(opened.handle, 10U);
    uint32_t asid = 0;
    EXPECT_EQ(shell().at(opened.handle).call(3, out(asid)), 0);
    EXPECT_EQ(asid, expected);
  }

  EXPECT_EQ(shell().close_handle(first.handle).outcome(), 0);
  EXPECT_EQ(shell().at(first.handle).call(3, out(expected)), 0x8000043e);
  EXPECT_EQ(shell().close_handle(first.handle).result, 0x80000600);
  EXPECT_EQ(shell().close_handle(4).result, 0x80000600);
  EXPECT_EQ(shell().at(2).call(0), 0x8000043e);
}

TEST_F(Modules, AMissingLibraryIsAnAnswerAndABadUriAFailure) {
  const apps::ControlAnswer missing = shell().open_handle("absent");
  EXPECT_EQ(missing.result, 0);
  EXPECT_EQ(missing.error, 0x80000406);
  EXPECT_EQ(missing.handle, 0U);
  EXPECT_EQ(shell().open_handle("file:///libabsent.so?entry").result, 0x80000404);
}

TEST_F(Modules, AnUnterminatedNameLeavesTheOutputsUntouched) {
  const std::string_view name = "olmi_current_process";
  const std::array<uint32_t, 2> lengths = {static_cast<uint32_t>(name.size()), 8};
  std::string scalars(8, '#');
  std::string text(8, '#');
  EXPECT_EQ(shell().at(0).invoke(0, {in(lengths), in(name), out(scalars), out(text)}), 0x8000040e);
  EXPECT_THAT(scalars + text, Each('#'));
}

// The name ends with the last byte of physical memory, where another thread of the application keeps moving
// its terminator. The shell must decide on the text that it has checked, and never read past the end.
TEST_F(Modules, ANameThatTheApplicationRewritesIsReadOnce) {
  settings.physical_memory_size = 16 << 20;
  const apps::SharedBuffer last_page = [&] {
    std::vector<apps::SharedBuffer> pages;  // each from the lowest free page up
    while (shell().shared_bytes_in_use() < settings.physical_memory_size)
      pages.push_back(shell().allocate(4096));
    return std::move(pages.back());
  }();
  const std::string_view name = "olmi_current_process";
  char* const start = reinterpret_cast<char*>(last_page.end()) - name.size() - 1;
  std::copy(name.begin(), name.end(), start);
  const std::span<const char> text(start, name.size() + 1);
  const Usage before = usage();

  std::atomic<bool> done = false;
  std::jthread mover([&] {
    std::atomic_ref terminator(last_page.end()[-1]);
    for (uint8_t byte = 0; !done.load(std::memory_order_relaxed); byte ^= 'x') {
      terminator.store(byte, std::memory_order_relaxed);
    }
  });
  std::map<uint32_t, int> outcomes;  // by the result, or the loader's code when that is 0
  for (int open = 0; open < 2000; ++open) {
    uint32_t handle = 0;
    int32_t error = 0;
    std::string reason(16, '#');
    const apps::Result result = shell().at(0).call(0, in(text), out(handle), out(reason), out(error));
    ++outcomes[static_cast<uint32_t>(result.ok() ? error : result.code())];
    if (result.ok() && error == 0) {
      EXPECT_EQ(shell().close_handle(handle).outcome(), 0);
    }
  }
  done = true;
  mover.join();
  EXPECT_THAT(outcomes, Each(testing::Key(testing::AnyOf(0U, 0x8000040eU))));
  uint32_t asid = 0;
  EXPECT_EQ(shell().at(4).call(5, out(asid)), 0) << "the shell still serves";
  EXPECT_PRED2(std::mem_fn(&Usage::is_within), usage(), before);
}

TEST_F(Modules, TheHandleStyleControlOpensAndClosesToo) {
  const apps::Interface control = shell().at(8);
  uint32_t handle = 0;
  int32_t error = -1;
  std::string text(8, '#');
  ASSERT_EQ(control.call(2, kVersionUri, out(handle), out(text), out(error)), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(control.call(3, handle, out(text), out(error)), 0);
  EXPECT_EQ(control.call(3, handle, out(text), out(error)), 0x80000600);
  EXPECT_EQ(control.call(4, 0U, ~0U), 0) << "grow_heap";
  EXPECT_EQ(control.call(6), 0x80000414);
}

TEST_F(Modules, TheVersionServiceStandsInForItsLibrary) {
  settings.device.serial_number = 0x64636261;
  settings.device.oem_id = 0x6665;
  const apps::Module service = shell().open(kVersionUri);
  std::string bytes(8, '#');
  EXPECT_EQ(service.invoke(4, {out(bytes)}), 0);
  EXPECT_EQ(bytes, "abcdef##");
  EXPECT_EQ(service.call(2, out(bytes)), 0);
  EXPECT_EQ(bytes, std::string("platfor", 8));
}

TEST_F(Modules, TheProcessGroupChecksARetiredMethodBeforeRefusingIt) {
  const apps::Interface group = shell().at(1);
  EXPECT_EQ(group.invoke(18), 0x80000414);
  EXPECT_EQ(group.invoke(18, {in(std::string(3, 0))}), 0x80000414)
      << "past the last method, nothing is checked";
  EXPECT_EQ(group.invoke(0, {in(std::string(4, 0))}), 0x80000414);
  EXPECT_EQ(group.invoke(0, {in(std::string(3, 0))}), 0x8000040e);

  const int32_t pid = 0;
  const std::vector<uint8_t> bytes(4);
  const std::vector<uint32_t> words(2);
  const std::vector<uint64_t> wide(1);
  const std::vector<smq_phy_page> pages(1);
  uint8_t byte = 0;
  uint32_t word = 0;
  std::vector<uint8_t> room(4);
  const std::pair<uint32_t, apps::Result> retired[] = {
      {1, group.call(1, pid)},
      {6, group.call(6, pid, "name", in(bytes), in(pages))},
      {7, group.call(7, pid, "name", in(bytes), in(pages), 0U, 0U)},
      {8, group.call(8, pid, "name", in(pages))},
      {9, group.call(9, pid, out(byte))},
      {12, group.call(12, 0U, uint64_t{0}, 0U, in(words), in(words), in(words), in(words))},
      {14, group.call(14, pid, 0U, in(wide), 0U)},
      {15, group.call(15, 0U, in(bytes), out(word))},
      {16, group.call(16, pid, in(bytes), in(pages))},
      {17, group.call(17, pid, 0U, in(bytes), out(room))},
  };
  for (const auto& [method, result] : retired) EXPECT_EQ(result, 0x80000414) << method;
}

TEST_F(Modules, SetParamTakesOnlyRequestsInRange) {
  const std::vector<uint32_t> refused[] = {{0, 0x4000},     {255, 0x4000}, {100, 0x3fff},
                                           {100, 0x800001}, {100},         {}};
  for (const auto& params : refused)
    EXPECT_EQ(set_param(1, params), 0x8000040e) << testing::PrintToString(params);
  EXPECT_EQ(set_param(2, {}), 0x8000040e);
  EXPECT_EQ(set_param(3, {1, 0x4000}), 0x80000414);
  EXPECT_FALSE(logged("Using thread stack size"));

  EXPECT_EQ(set_param(1, {1, 0x4000}), 0);
  EXPECT_EQ(set_param(1, {254, 0x800000}), 0);
  EXPECT_TRUE(wait_for_log("Using thread stack size 8388608 and priority 254"));
}

TEST_F(Modules, AdaptiveQosReportsTheMethodsOfOpenedModules) {
  settings.listener = false;
  settings.journal = true;
  apps::Module module = shell().open("olmi_current_process");
  uint32_t asid = 0;
  for (const uint32_t mode : {2, 1}) {
    EXPECT_EQ(set_param(2, {mode}), 0);
    EXPECT_EQ(module.call(3, out(asid)), 0);
  }
  EXPECT_EQ(module.close(), 0);

  constexpr uint32_t kSupportQuery = 6;
  std::vector<uint32_t> notices;
  std::string closed_name = "none";
  for (const JournalEntry& call : driver_calls(kPlatform, 277)) {
    if (call.words.at(0) != kSupportQuery) notices.push_back(call.words.at(0));
    if (call.words.at(0) == 3) closed_name = call.text(1);
  }
  EXPECT_THAT(notices, ElementsAre(4, 5, 3)) << "method starts, method ended, module closed";
  EXPECT_EQ(closed_name, "");
}

TEST_F(Modules, NoticesALibrarysModuleByItsFileAndEveryClose) {
  settings.journal = true;
  // The listener opens and closes a built-in interface before it serves the library's file.
  EXPECT_EQ(open_module("buffers").close(), 0);
  EXPECT_EQ(shell().open("olmi_current_process").close(), 0);
  std::vector<std::string> notices;
  for (const JournalEntry& call : driver_calls(kPlatform, 277, 5)) {
    const uint32_t kind = call.words.at(0);
    notices.push_back(std::to_string(kind) + (kind == 6 ? "" : " " + call.text(1)));
  }
  EXPECT_THAT(notices, ElementsAre("6", "3 ", "2 libbuffers_skel.so", "3 ", "3 "))
      << "the question at start; no open for a built-in interface";
}

TEST_F(Modules, AnEnabledCounterCountsWhileTheOthersStayAtZero) {
  ASSERT_EQ(shell().enable_counter("perf_getmsg"), 0);
  for (int call = 0; call < 10; ++call) shell().address_space_id();
  for (const apps::Counter& counter : shell().counters()) {
    EXPECT_EQ(counter.value != 0, counter.name == "perf_getmsg") << counter.name;
  }
}

struct Vote {
  explicit Vote(const JournalEntry& call) : record(call.inputs.at(0)), context(call.words.at(2)) {}

  uint8_t type() const { return record.at(0); }
  uint8_t corner() const { return record.at(20); }
  std::vector<uint8_t> payload() const { return {record.begin() + 8, record.end()}; }

  std::vector<uint8_t> record;
  uint32_t context;
};

TEST_F(Modules, ALibraryOpenCastsTheLoadingVoteOnAContextOfItsOwn) {
  settings.journal = true;
  const apps::Module module = open_module("buffers");
  const std::vector<JournalEntry> calls = driver_calls(kPlatform, 269, 3);
  ASSERT_EQ(calls.size(), 3U);
  const Vote at_start(calls[0]);
  const Vote raised(calls[1]);
  const Vote lowered(calls[2]);
  EXPECT_THAT((std::array{at_start.type(), raised.type(), lowered.type()}), Each(7));
  EXPECT_EQ(at_start.corner(), 4);
  EXPECT_EQ(raised.corner(), 255);
  EXPECT_NE(raised.context, at_start.context);
  EXPECT_EQ(lowered.context, raised.context);
  EXPECT_EQ(calls[1].text(3), "KANDREL_SHELL");
  EXPECT_THAT(lowered.payload(), Each(0));
}

}  // namespace
}  // namespace kandrel::test
