// Loads the OEM configurations of docs/oem.md, built as the page has them, and checks what each does to the
// library of docs/libraries.md.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "host/apps/shell.h"
#include "tests/support/temporary_folder.h"
#include "tools/pack/chain.h"
#include "tools/pack/files.h"
#include "tools/pack/library.h"

using namespace kandrel::apps;

namespace {

constexpr char kCrashing[] = "file:///libcrashing_skel.so?crashing_skel_handle_invoke&_modver=1.0";
constexpr char kRevoked[] = "library version verification failed for libcrashing_skel.so";
constexpr char kNotAuthentic[] = "signature verify start failed for libcrashing_skel.so";
// The hash that docs/oem.md revokes, which the test replaces with one that it has seen logged.
constexpr char kPageHash[] = "fb1d06199ed0845536bc0426b7865840bdc3d7b5244dd4141a8077ee2821db78";
constexpr std::chrono::seconds kPatience{60};

bool logged(const Shell& shell, const std::string& text) {
  return shell.process().wait_until(
      [&](const Transcript& all) {
        return std::ranges::any_of(
            all.log, [&](const kandrel::LogLine& line) { return line.text.find(text) != std::string::npos; });
      },
      kPatience);
}

bool in_log(const Shell& shell, const std::string& text) {
  return std::ranges::any_of(
      shell.log(), [&](const kandrel::LogLine& line) { return line.text.find(text) != std::string::npos; });
}

// The loader's refusal, or "opened".
std::string verdict(const Shell& shell) {
  const ControlAnswer answer = shell.open_handle(kCrashing);
  if (!answer.outcome().ok()) return answer.text;
  EXPECT_TRUE(shell.close_handle(answer.handle).outcome().ok());
  return "opened";
}

TEST(Guide, AnOemConfigurationAddsACodeGroup) {
  const kandrel::test::TemporaryFolder folder;
  const kandrel::pack::ChainKeys keys;
  kandrel::pack::ChainRequest request;
  request.limit_to({13, 13});
  const kandrel::pack::Chain chain = kandrel::pack::make_chain(keys, request);
  kandrel::pack::write_file(
      folder.path() / "libcrashing_skel.so",
      kandrel::pack::sign(
          kandrel::pack::pack_library(kandrel::pack::read_file(CRASHING_LINKED), {.architecture = 0x20}),
          chain.signer(keys.attestation)));

  const struct {
    const char* device;
    uint32_t chip_id;
    std::string verdict;
  } cases[] = {{"", 0x1a2, kNotAuthentic}, {OEM_GROUPS, 0x1a2, "opened"}, {OEM_GROUPS, 0x1a3, kNotAuthentic}};
  for (const auto& c : cases) {
    kandrel::LaunchSettings settings{.file_root = folder.path(), .read_only_root = c.device};
    settings.device.chip_id = c.chip_id;
    settings.process.debuggable = true;  // so that it trusts the chain's root
    settings.properties["/security"]["root_0"] = chain.root_hash();
    Shell shell(settings);
    EXPECT_EQ(verdict(shell), c.verdict) << c.device << " on chip " << c.chip_id;
    const bool opened = c.verdict == "opened";
    EXPECT_TRUE(!opened || logged(shell, "done SigVerify_InitTCG")) << c.device;
    EXPECT_TRUE(shell.stop().clean());
    // Once the process has ended, its log is whole.
    EXPECT_TRUE(opened || !in_log(shell, "SigVerify_InitTCG")) << c.device << " on chip " << c.chip_id;
  }
}

TEST(Guide, AnOemConfigurationRevokesALibraryByVersionOrByHash) {
  std::string hash;
  {
    Shell shell({.file_root = CRASHING_FOLDER});
    EXPECT_EQ(verdict(shell), "opened");
    ASSERT_TRUE(logged(shell, "HASH of library libcrashing_skel.so is "));
    const std::regex logged_hash("HASH of library libcrashing_skel.so is ([0-9a-f]{64})");
    for (const kandrel::LogLine& line : shell.log()) {
      std::smatch match;
      if (std::regex_search(line.text, match, logged_hash)) hash = match[1];
    }
    ASSERT_EQ(hash.size(), 64U);
    const Shell versioned({.file_root = CRASHING_1_0_2_FOLDER});
    EXPECT_EQ(verdict(versioned), "opened") << "without a configuration";
  }

  // The page's configuration, with the hash that the log gave.
  const kandrel::test::TemporaryFolder device;
  kandrel::pack::Bytes linked = kandrel::pack::read_file(OEM_REVOCATIONS_LINKED);
  const std::string_view placeholder = kPageHash;
  const auto found = std::search(linked.begin(), linked.end(), placeholder.begin(), placeholder.end());
  ASSERT_NE(found, linked.end());
  std::ranges::copy(hash, found);
  kandrel::pack::write_file(device.path() / "oemconfig.so",
                            kandrel::pack::sign(kandrel::pack::pack_library(linked, {.architecture = 0x20}),
                                                kandrel::pack::load_signer(BUILD_KEYS)));

  const struct {
    const char* library;
    std::string log;
  } cases[] = {
      {CRASHING_FOLDER, "Library hash blacklisted"},
      {CRASHING_1_0_2_FOLDER, "Version not supported, Library version: 1.0.2, Blacklisted version: 1.0.2"}};
  for (const auto& c : cases) {
    const Shell shell({.file_root = c.library, .read_only_root = device.path()});
    try {
      shell.open(kCrashing);
      ADD_FAILURE() << c.library << " opened";
    } catch (const Error& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(kRevoked)) << c.library;
    }
    EXPECT_TRUE(logged(shell, c.log)) << c.library;
  }

  // The application's files cannot hold the device's configuration.
  std::filesystem::copy_file(std::filesystem::path(CRASHING_1_0_2_FOLDER) / "libcrashing_skel.so",
                             device.path() / "libcrashing_skel.so");
  const Shell beside({.file_root = device.path()});
  EXPECT_EQ(verdict(beside), "opened");
}

}  // namespace
