// A shell whose application serves a copy of the test libraries, and the dynamic-loading calls inside it.
#pragma once

#include <kandrel/dl_types.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/system_test.h"
#include "tests/support/temporary_folder.h"
#include "tests/system/linker/libraries/dl.h"

namespace kandrel::test {

using testing::HasSubstr;
using testing::Not;

class LinkerTest : public SystemTest {
 protected:
  LinkerTest() {
    std::filesystem::copy(KANDREL_TEST_LIBRARIES, root);
    settings.file_root = root;
  }

  void TearDown() override {
    dl_.reset();
    SystemTest::TearDown();
  }

  // Opened on the first use, which must not race with another.
  const apps::Module& dl() {
    if (!dl_) dl_.emplace(open_module("dl"));
    return *dl_;
  }

  uint32_t open(const std::string& name, int mode = RTLD_NOW, const std::string& file = {}) {
    return ask<uint32_t>(kDlOpen, name, mode, in(std::span(file)));
  }
  int close(uint32_t library) { return ask<int>(kDlClose, library); }
  uint32_t symbol(uint32_t library, const std::string& name) {
    return ask<uint32_t>(kDlSymbol, library, name);
  }
  int read(uint32_t address) { return ask<int>(kDlRead, address); }

  int call(uint32_t library, const std::string& function, int argument = 0) {
    const uint32_t address = symbol(library, function);
    if (address == 0) throw std::runtime_error("no " + function + ": " + error());
    return ask<int>(kDlCall, address, argument);
  }

  std::string error() {
    std::array<char, 129> text{};
    EXPECT_EQ(dl().call(kDlError, out(std::span<char>(text))), 0);
    return text.data();
  }

  std::string contents(const std::string& name) const {
    std::ifstream file(root / name, std::ios::binary);
    return {std::istreambuf_iterator(file), {}};
  }

  // What the libraries have printed between "<" and ">" since the last call, with blanks between.
  std::string events() {
    const std::string console = shell().console();
    return matches(console.substr(std::exchange(seen_, console.size())), "<([^>]*)>");
  }

  std::string state_log() {
    constexpr uint32_t kProcessGroup = 1;
    constexpr uint32_t kStateDump = 13;
    EXPECT_EQ(shell().at(kProcessGroup).call(kStateDump, 0, 0U, in(std::span<const uint8_t>())), 0);
    return shell().process().read([](const apps::Transcript& all) { return all.state_log; });
  }

  // The libraries in the state log, but for "dl", as "A B".
  std::string loaded() { return matches(state_log(), R"(lib(?!dl_skel)(\w+)\.so \(refcount)"); }

  const TemporaryFolder folder;
  const std::filesystem::path root = folder.path();

 private:
  static std::string matches(const std::string& text, const char* pattern) {
    const std::regex expression(pattern);
    std::string all;
    for (std::sregex_iterator at(text.begin(), text.end(), expression), end; at != end; ++at) {
      all += (all.empty() ? "" : " ") + at->str(1);
    }
    return all;
  }

  template <typename Answer, typename... Inputs>
  Answer ask(DlMethod method, const Inputs&... inputs) {
    Answer answer{};
    EXPECT_EQ(dl().call(method, inputs..., out(answer)), 0);
    return answer;
  }

  std::optional<apps::Module> dl_;
  size_t seen_ = 0;
};

}  // namespace kandrel::test
