// Modules that are libraries: what the module table asks of them, and when it lets them go.

#include <future>

#include "tests/support/reverse_calls.h"
#include "tests/system/linker/fixture.h"

namespace kandrel::test {
namespace {

using Modules = LinkerTest;

constexpr char kEntry[] = "?session_skel_handle_invoke&_modver=1.0";

TEST_F(Modules, AMissingLibraryIsAnsweredWithTheLoadersText) {
  const apps::ControlAnswer answer = shell().open_handle("foo");
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.handle, 0U);
  EXPECT_EQ(answer.error, 0x80000406);
  EXPECT_EQ(answer.text, "cannot open the file ./libfoo_skel.so, LIBRARY_PATH OLMI_LIBRARY_PATH\n");
}

TEST_F(Modules, TheApplicationIsAskedToMapTheFileAndOnlyTwoRefusalsHaveItRead) {
  dl();  // the first load also looks for test signatures
  std::ofstream(root / "libfoo_skel.so") << std::string(5000, 'x');

  // Each open (19, 36) with its texts, and each close of a mapped file (35).
  const auto requests_when_answered = [&](std::optional<apps::Result> answer, const char* error) {
    const ReverseCalls calls(shell());
    calls.answer("apps_std", 36, answer);
    EXPECT_THAT(shell().open_handle("foo").text, testing::StartsWith(error));
    std::vector<std::string> requests;
    for (const ReverseCalls::Call& call : calls.to("apps_std")) {
      if (call.method != 19 && call.method != 35 && call.method != 36) continue;
      std::string& request = requests.emplace_back(std::to_string(call.method));
      for (size_t input = 1; input < call.inputs.size(); ++input) request += ' ' + call.text(input);
    }
    return requests;
  };
  const char* const map = "36 OLMI_LIBRARY_PATH ; ./libfoo_skel.so r";
  EXPECT_THAT(requests_when_answered(std::nullopt, "bad elf magic"), testing::ElementsAre(map, "35"));
  for (const int refusal : {20, 13}) {
    EXPECT_THAT(requests_when_answered(refusal, "bad elf magic"),
                testing::ElementsAre(map, "19 OLMI_LIBRARY_PATH ; libfoo_skel.so rb"));
  }
  EXPECT_THAT(requests_when_answered(2, "cannot open the file"), testing::ElementsAre(map));
}

TEST_F(Modules, ALibraryThatIsRefusedAfterItsLoadIsFinalised) {
  const std::string session = "file:///libsession_skel.so";
  const struct {
    std::string uri;
    uint32_t result;
    uint32_t error;
    const char* events;
  } cases[] = {
      {session + "?other_skel_handle_invoke&_modver=1.0", 0, 0x80000442, "finalised"},
      {"session", 0, 0x80000442, "finalised"},
      {std::string("file:///libold_session_skel.so") + kEntry, 0x80000414, 0, "finalised"},
      {std::string("file:///libbare_session_skel.so") + kEntry, 0x80000414, 0, "finalised"},
      {session + kEntry + "&_idlver=1.0.0", 0x80000594, 0, "finalised"},
      {session + "?session_skel_handle_invoke", 0x80000404, 0, ""},
      {session, 0x80000401, 0, ""},
  };
  for (const auto& c : cases) {
    const apps::ControlAnswer answer = shell().open_handle(c.uri);
    EXPECT_EQ(answer.result, c.result) << c.uri;
    EXPECT_EQ(answer.error, c.error) << c.uri;
    EXPECT_EQ(answer.handle, 0U) << c.uri;
    EXPECT_EQ(events(), c.events) << c.uri;
  }
  EXPECT_EQ(loaded(), "");
}

TEST_F(Modules, AClosedLibraryStaysUntilItsLastCallHasReturned) {
  const std::string uri = std::string("file:///libsession_skel.so") + kEntry;
  const uint32_t handle = shell().open_handle(uri).handle;
  const apps::Interface session = shell().at(handle);
  EXPECT_EQ(events(), "00020001 " + uri);

  auto blocked = std::async(std::launch::async, [&] { return session.invoke(2); });
  EXPECT_TRUE(wait_for_log("session waits"));
  EXPECT_EQ(shell().close_handle(handle).outcome(), 0);
  EXPECT_EQ(session.invoke(4), 0);
  EXPECT_EQ(shell().close_handle(handle).outcome(), 0x80000600);
  EXPECT_EQ(events(), "02000000 1122334455667788 04000000 1122334455667788");

  EXPECT_EQ(session.invoke(3), 0);
  EXPECT_EQ(blocked.get(), 0);
  EXPECT_EQ(events(), "03000000 1122334455667788 01000010 1122334455667788 finalised");
  EXPECT_EQ(session.invoke(4), 0x8000043e);
}

}  // namespace
}  // namespace kandrel::test
